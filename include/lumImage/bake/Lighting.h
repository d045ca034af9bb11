// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The lighting side of a bake: BRDF presets by name, probe layouts and the
// shipped data files.
#pragma once

#include <lumImage/bake/Brdfs.h>
#include <lumImage/bake/Console.h>
#include <lumImage/bake/DataFiles.h>
#include <lumImage/bake/LightingProbe.h>
#include <lumImage/file/ProbeIO.h>

#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/host/Irradiance.h>
#include <lumImage/lighting/ImageBasedLighting.h>
#include <lumImage/lighting/ReflectancePresets.h>

#include <memory>
#include <string>
#include <vector>

// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Loads PREFIX_ibl.ktx and PREFIX_skybox.ktx as a Filament application loads
// cmgen's files: image::KtxBundle, the coefficients from the "sh" key,
// image::ktx::createTexture, then an IndirectLight and a Skybox, on an engine
// of Filament's no-op backend; then runs the Filament snippet of
// docs/engines.md, as written, on the same files and a scene. Prints what it
// built; exits 1 on any refusal.
//
//   filament_ktx_load PREFIX
#include <filament/Engine.h>
#include <filament/IndirectLight.h>
#include <filament/Scene.h>
#include <filament/Skybox.h>
#include <filament/Texture.h>
#include <image/KtxBundle.h>
#include <image/KtxUtility.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace filament;

namespace {

image::KtxBundle* readBundle(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return nullptr;
    }
    return new image::KtxBundle(bytes.data(), uint32_t(bytes.size()));
}

void describe(const char* what, const image::KtxBundle& ktx, const Texture& texture) {
    const bool packed = texture.getFormat() == Texture::InternalFormat::R11F_G11F_B10F;
    std::printf("%s: %zu levels, %zu x %zu, %s, %s\n", what, texture.getLevels(),
                texture.getWidth(), texture.getHeight(), ktx.isCubemap() ? "cube" : "2D",
                packed ? "R11F_G11F_B10F" : "another format");
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

/// The snippet of docs/engines.md; true when it built the indirect light and
/// the skybox it sets on the scene.
bool runDocsSnippet(Engine* engine, Scene* scene, const std::vector<uint8_t>& iblBytes,
                    const std::vector<uint8_t>& skyBytes) {
#include "filament_docs_snippet.inc"
    const bool done = light && skybox && ibl && sky;
    scene->setIndirectLight(nullptr);
    scene->setSkybox(nullptr);
    engine->destroy(light);
    engine->destroy(skybox);
    engine->destroy(ibl);
    engine->destroy(sky);
    return done;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PREFIX\n", argv[0]);
        return 2;
    }
    const std::string prefix = argv[1];
    image::KtxBundle* ibl = readBundle(prefix + "_ibl.ktx");
    image::KtxBundle* sky = readBundle(prefix + "_skybox.ktx");
    if (!ibl || !sky)
        return 1;
    math::float3 sh[9];
    if (!ibl->getSphericalHarmonics(sh)) {
        std::fprintf(stderr, "no spherical harmonics in the \"sh\" key\n");
        return 1;
    }
    std::printf("sh: 9 coefficients from the key, L00 %g %g %g\n", sh[0].x, sh[0].y, sh[0].z);
    Engine* engine = Engine::create(Engine::Backend::NOOP);
    if (!engine)
        return 1;
    // createTexture frees the bundles once their data is uploaded, so the
    // descriptions below read the files again.
    const bool iblCube = ibl->isCubemap(), skyCube = sky->isCubemap();
    Texture* iblTexture = image::ktx::createTexture(engine, ibl, false);
    Texture* skyTexture = image::ktx::createTexture(engine, sky, false);
    int status = 0;
    if (!iblTexture || !skyTexture || !iblCube || !skyCube) {
        std::fprintf(stderr, "createTexture did not make two cube textures\n");
        status = 1;
    }
    if (status == 0) {
        image::KtxBundle* again = readBundle(prefix + "_ibl.ktx");
        describe("ibl", *again, *iblTexture);
        delete again;
        again = readBundle(prefix + "_skybox.ktx");
        describe("skybox", *again, *skyTexture);
        delete again;
        IndirectLight* light = IndirectLight::Builder()
                                   .reflections(iblTexture)
                                   .irradiance(3, sh)
                                   .intensity(30000.0f)
                                   .build(*engine);
        Skybox* skybox = Skybox::Builder().environment(skyTexture).build(*engine);
        if (light)
            std::printf("indirect light built\n");
        if (skybox)
            std::printf("skybox built\n");
        status = light && skybox ? 0 : 1;
        if (light)
            engine->destroy(light);
        if (skybox)
            engine->destroy(skybox);
    }
    if (status == 0) {
        Scene* scene = engine->createScene();
        const std::vector<uint8_t> iblBytes = readBytes(prefix + "_ibl.ktx");
        const std::vector<uint8_t> skyBytes = readBytes(prefix + "_skybox.ktx");
        if (runDocsSnippet(engine, scene, iblBytes, skyBytes)) {
            std::printf("the docs' snippet set the indirect light and the skybox\n");
        } else {
            std::fprintf(stderr, "the docs' snippet did not light its scene\n");
            status = 1;
        }
        engine->destroy(scene);
    }
    if (iblTexture)
        engine->destroy(iblTexture);
    if (skyTexture)
        engine->destroy(skyTexture);
    Engine::destroy(&engine);
    return status;
}

// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The band windows of the specular maps: a weight per lighting band, applied
// by the spherical-harmonic sums (sh) and chosen on the lighting object
// (ImageBasedLighting::setBandWindow).
#pragma once

namespace lumImage {

/// A window over the lighting bands 0 ... 20 of the specular maps, against
/// the ringing of lobes sharper than band 20 holds (docs/quadrature.md). Band
/// l of every map is scaled by w_l.
enum class BandWindow {
    /// w_l = 1: the bands as they are. The default.
    kNone,
    /// w_l = (1 + cos(pi l / 21)) / 2: ringing about six times weaker, at
    /// the least blur of the three; negative lobes remain for sharp lobes
    /// under a small bright source.
    kHann,
    /// Cesaro means of order 2, w_l = (21 - l)(22 - l) / (21 * 22): the
    /// windowed band-limited delta is positive everywhere, so a map of a
    /// non-negative lobe and probe has no negative values; a little more blur
    /// than kHann.
    kCesaro,
};

} // namespace lumImage

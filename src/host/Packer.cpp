// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// MaxRects packing (see Packer.h): the free space of a strip of fixed width
// and unbounded height is a list of maximal free rectangles, none contained in
// another. Placing a rectangle splits every free rectangle it overlaps into up
// to four maximal pieces; only the new pieces need checking for containment,
// since the old survivors were already maximal among themselves.
#include <lumImage/host/Packer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace lumUtil {

namespace {

struct Box {
    int64_t x, y, w, h;
    int64_t right() const { return x + w; }
    int64_t bottom() const { return y + h; }
    bool contains(const Box& o) const {
        return o.x >= x && o.y >= y && o.right() <= right() && o.bottom() <= bottom();
    }
    bool overlaps(const Box& o) const {
        return o.x < right() && x < o.right() && o.y < bottom() && y < o.bottom();
    }
};

struct Layout {
    std::vector<int64_t> x, y; // per input rectangle
    int64_t width = 0, height = 0;
};

int64_t nextPow2(int64_t v) {
    int64_t p = 1;
    while (p < v)
        p <<= 1;
    return p;
}

class MaxRects {
public:
    MaxRects(int64_t width, int64_t height) { free_.push_back({0, 0, width, height}); }

    // Places a w x h rectangle at the free position with the lowest bottom
    // edge, then the leftmost; false when nothing fits.
    bool place(int64_t w, int64_t h, int64_t& px, int64_t& py) {
        int64_t bestBottom = std::numeric_limits<int64_t>::max(), bestX = 0, bestY = 0;
        bool found = false;
        for (const Box& f : free_) {
            if (f.w < w || f.h < h)
                continue;
            const int64_t bottom = f.y + h;
            if (bottom < bestBottom || (bottom == bestBottom && f.x < bestX)) {
                bestBottom = bottom;
                bestX = f.x;
                bestY = f.y;
                found = true;
            }
        }
        if (!found)
            return false;
        px = bestX;
        py = bestY;
        split({bestX, bestY, w, h});
        return true;
    }

private:
    void split(const Box& p) {
        std::vector<Box> kept, pieces;
        kept.reserve(free_.size());
        for (const Box& f : free_) {
            if (!f.overlaps(p)) {
                kept.push_back(f);
                continue;
            }
            if (p.x > f.x)
                pieces.push_back({f.x, f.y, p.x - f.x, f.h});
            if (p.right() < f.right())
                pieces.push_back({p.right(), f.y, f.right() - p.right(), f.h});
            if (p.y > f.y)
                pieces.push_back({f.x, f.y, f.w, p.y - f.y});
            if (p.bottom() < f.bottom())
                pieces.push_back({f.x, p.bottom(), f.w, f.bottom() - p.bottom()});
        }
        const size_t old = kept.size();
        for (size_t i = 0; i < pieces.size(); ++i) {
            bool redundant = false;
            for (size_t j = 0; j < old && !redundant; ++j)
                redundant = kept[j].contains(pieces[i]);
            for (size_t j = 0; j < pieces.size() && !redundant; ++j) {
                // Of two equal pieces keep the first.
                if (j != i && pieces[j].contains(pieces[i]) &&
                    !(pieces[i].contains(pieces[j]) && j > i))
                    redundant = true;
            }
            if (!redundant)
                kept.push_back(pieces[i]);
        }
        free_.swap(kept);
    }

    std::vector<Box> free_;
};

// Packs the rectangles (in the given placement order) into a strip of the
// given width; returns false if one does not fit.
bool packStrip(const std::vector<IntRange2d>& rects, const std::vector<size_t>& order,
               int64_t stripWidth, int64_t stripHeight, Layout& out) {
    MaxRects bin(stripWidth, stripHeight);
    out.x.assign(rects.size(), 0);
    out.y.assign(rects.size(), 0);
    out.width = out.height = 0;
    for (size_t i : order) {
        const int64_t w = rects[i].width, h = rects[i].height;
        if (w <= 0 || h <= 0)
            continue;
        if (!bin.place(w, h, out.x[i], out.y[i]))
            return false;
        out.width = std::max(out.width, out.x[i] + w);
        out.height = std::max(out.height, out.y[i] + h);
    }
    return true;
}

} // namespace

IntRange2d pack(lum::vector<IntRange2d>& rects, bool powerOfTwo) {
    int64_t area = 0, maxW = 0, maxH = 0, sumH = 0;
    for (const IntRange2d& r : rects) {
        if (r.width <= 0 || r.height <= 0)
            continue;
        area += int64_t(r.width) * r.height;
        maxW = std::max<int64_t>(maxW, r.width);
        maxH = std::max<int64_t>(maxH, r.height);
        sumH += r.height;
    }
    if (area == 0) {
        for (IntRange2d& r : rects)
            r.x = r.y = 0;
        return IntRange2d(0, 0, 0, 0);
    }

    // Tallest first, then widest: the classic order for strip packing.
    std::vector<size_t> order(rects.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (rects[a].height != rects[b].height)
            return rects[a].height > rects[b].height;
        return rects[a].width > rects[b].width;
    });

    // Strip widths to try around the side of a square of the total area.
    const int64_t side = int64_t(std::ceil(std::sqrt(double(area))));
    std::vector<int64_t> widths;
    if (powerOfTwo) {
        for (int64_t w = nextPow2(maxW); w <= std::max(nextPow2(maxW), 4 * nextPow2(side)); w <<= 1)
            widths.push_back(w);
    } else {
        for (double f : {1.0, 1.05, 1.1, 1.2, 1.3, 1.5, 1.75, 2.0})
            widths.push_back(std::max(maxW, int64_t(std::ceil(double(side) * f))));
        widths.push_back(maxW);
        std::sort(widths.begin(), widths.end());
        widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
    }

    Layout best, trial;
    int64_t bestArea = -1, bestSide = 0;
    for (int64_t w : widths) {
        if (!packStrip(rects, order, w, sumH, trial))
            continue; // cannot happen: the strip is as tall as all rectangles together
        int64_t bw = trial.width, bh = trial.height;
        if (powerOfTwo) {
            bw = nextPow2(bw);
            bh = nextPow2(bh);
        }
        const int64_t a = bw * bh, s = std::max(bw, bh);
        if (bestArea < 0 || a < bestArea || (a == bestArea && s < bestSide)) {
            bestArea = a;
            bestSide = s;
            best = trial;
            best.width = bw;
            best.height = bh;
        }
    }

    for (size_t i = 0; i < rects.size(); ++i) {
        rects[i].x = int(best.x[i]);
        rects[i].y = int(best.y[i]);
    }
    const int64_t limit = std::numeric_limits<int>::max();
    return IntRange2d(0, 0, int(std::min(best.width, limit)), int(std::min(best.height, limit)));
}

} // namespace lumUtil

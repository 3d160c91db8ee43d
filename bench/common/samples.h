// samples.h - the middle of a benchmark's samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// The upper median (the element at size / 2 in order); 0 for no samples.
inline double Median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    const auto middle = static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), samples.begin() + middle, samples.end());
    return samples[samples.size() / 2];
}

}  // namespace bench

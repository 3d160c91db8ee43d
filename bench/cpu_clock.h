// cpu_clock.h - what a benchmark pays in processor time, beside what it
// waits: the processor time of the whole process, every thread counted,
// including those that poll while they wait for the other side.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// Processor time the process has used so far, in nanoseconds.
inline double ProcessCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// The value below which the fraction `part` of the samples lie (0.5: the
// median, 0.99: the 99th percentile); 0 for no samples.
inline double Percentile(std::vector<double> samples, double part) {
    if (samples.empty()) return 0;
    const auto at = static_cast<std::ptrdiff_t>(part * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + at, samples.end());
    return samples[static_cast<std::size_t>(at)];
}

}  // namespace bench

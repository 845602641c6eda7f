// Medians and spreads for the benchmarks that repeat a measurement.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

struct Spread {
    double median = 0, low = 0, high = 0;  // low and high: the 10th and 90th percentiles
};

inline Spread SpreadOf(std::vector<double> values) {
    Spread s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[std::size_t(q * double(values.size() - 1) + 0.5)]; };
    s.median = at(0.5);
    s.low = at(0.1);
    s.high = at(0.9);
    return s;
}

// The legend a benchmark program prints before its results; every program defines it once.
#pragma once

namespace benchlegend {
extern const char* const kText;
}

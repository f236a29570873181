#pragma once
#include <string>

// "%08d" of the frequency's low 32 bits, shown as c1c2.c3c4c5.c6c7c8.
std::string FrequencyText(double hertz);

// "%4.3f" in volts, always with "." as the separator.
std::string VoltageText(double volts);

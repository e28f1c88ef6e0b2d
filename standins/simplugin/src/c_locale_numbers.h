// Numbers in the simulated instrument's messages, journal and blocks, written and read in the
// C locale whatever the program chose with setlocale or std::locale::global: a message says
// "100.5 V", and a block written under one locale reads back under any other, bit for bit.
#pragma once

#include <string>
#include <string_view>

namespace simplugin {

// printf's formatting in the C locale, on the calling thread only.
std::string cFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The shortest text that reads back as the same double, bit for bit ("0.04", "-0", "5e-324").
std::string exactReal(double value);
// A real as a message shows it to a person: 15 significant digits, which keep every decimal of up
// to 15 digits a program writes, while the last bits of arithmetic on it do not show (a limit
// computed as 0.0019 * 1.05 reads "0.001995", not "0.0019950000000000002").
std::string shownReal(double value);
// A whole text in the C form of a real (what exactReal and "%.17g" write) as a double; false
// for anything else, a real beyond the doubles included.
bool readReal(std::string_view text, double& value);

}  // namespace simplugin

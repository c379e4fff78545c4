// Texts written into a name or a field of a file of the server's own (a
// cache file's name, a line of the timeline file) with every byte that may
// not stand there as '%' and two upper-case hexadecimal digits. Pure; any
// thread.
#pragma once

#include <string>
#include <string_view>

// The text with each byte for which kept is false written as "%HH".
std::string PercentEncoded(std::string_view text, bool (*kept)(unsigned char));

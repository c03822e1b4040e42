#pragma once
// Address texts: the log form that hides query strings, the origin that network-error
// recovery compares, and percent-encoding of values put into paths and queries.
#include <string>

// The URL cut at its first "?" with "?[hidden]" appended; whole when verbose logging is on.
std::string maskUrlForLog(const std::string& url);

// Scheme, host and port in lower case: the text up to the first "/", "?" or "#" after "://";
// the whole URL when none follows; "" without "://".
std::string urlOrigin(const std::string& url);

// Every byte outside A-Z a-z 0-9 - _ . ~ as "%" and two upper-case hexadecimal digits.
std::string urlEncode(const std::string& text);

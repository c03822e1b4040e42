/* Stands in for a libcurl.so.4 that lacks libcurl's calls: it opens, and has none of them. */
int kavo_not_an_http_library(void) { return 0; }

// Stands in for a libavcodec.so.59 that lacks the codec's calls: it opens, and has none of them.
extern "C" int kavo_not_a_codec_library() { return 0; }

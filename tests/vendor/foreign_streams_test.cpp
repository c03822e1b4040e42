// Streams our own encoder never makes, made at test time by other encoders, through the client's
// decoders, fresh and recycled: each picture's colours, order and size.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/vendor/link/h264_decoder.h"
#include "platform/vendor/link/h264_encoder.h"
#include "tests/support/own_temp_path.h"

namespace vendor_test {
namespace foreign_streams {
namespace {

namespace fs = std::filesystem;

struct Rgb {
  int r, g, b;
};
// Inside every matrix's gamut, so that a wrong matrix or range shows as a shift, not a clip.
constexpr Rgb kTiles[4] = {{230, 30, 30}, {30, 200, 60}, {40, 50, 220}, {235, 235, 235}};
constexpr int kTolerance = 6;

// The grey of the order tile in picture i of a clip.
int orderGrey(int i) { return 40 + 16 * i; }

// Picture i: four flat colour tiles across the upper half, the order tile below.
std::vector<std::uint8_t> picture(int width, int height, int i) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgb c{orderGrey(i), orderGrey(i), orderGrey(i)};
      if (y < height / 2) c = kTiles[(y < height / 4 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
      std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(c.b), p[1] = static_cast<std::uint8_t>(c.g), p[2] = static_cast<std::uint8_t>(c.r);
      p[3] = 255;
    }
  }
  return bgra;
}

// The centres of the tiles, where 4:2:0 and the filters leave the colour flat.
struct Spot {
  int x, y;
  Rgb expected;
};
std::vector<Spot> spots(int width, int height, int i) {
  return {{width / 4, height / 8, kTiles[0]},
          {width * 3 / 4, height / 8, kTiles[1]},
          {width / 4, height * 3 / 8, kTiles[2]},
          {width * 3 / 4, height * 3 / 8, kTiles[3]},
          {width / 2, height * 3 / 4, {orderGrey(i), orderGrey(i), orderGrey(i)}}};
}

// Which picture of the clip a decoded one is, by its order tile; -1 when none matches.
int orderOf(const phonelink::Picture& p, int frames) {
  const std::uint8_t* px = &p.bgra[(static_cast<std::size_t>(p.height * 3 / 4) * p.width + p.width / 2) * 4];
  for (int i = 0; i < frames; ++i) {
    if (std::abs(px[1] - orderGrey(i)) <= kTolerance) return i;
  }
  return -1;
}

std::string colourAt(const phonelink::Picture& p, int x, int y) {
  const std::uint8_t* px = &p.bgra[(static_cast<std::size_t>(y) * p.width + x) * 4];
  return "r" + std::to_string(px[2]) + " g" + std::to_string(px[1]) + " b" + std::to_string(px[0]);
}

bool near(const phonelink::Picture& p, const Spot& s) {
  const std::uint8_t* px = &p.bgra[(static_cast<std::size_t>(s.y) * p.width + s.x) * 4];
  return std::abs(px[2] - s.expected.r) <= kTolerance && std::abs(px[1] - s.expected.g) <= kTolerance &&
         std::abs(px[0] - s.expected.b) <= kTolerance;
}

int nalType(const std::string& unit, std::size_t header) { return static_cast<std::uint8_t>(unit[header]) & 0x1f; }

// Where each NAL unit's header byte is in an Annex B stream.
std::vector<std::size_t> nalHeaders(const std::string& stream) {
  std::vector<std::size_t> headers;
  for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) headers.push_back(i + 3), i += 2;
  }
  return headers;
}

// The start of the start code before a NAL header (the leading zero of a four-byte one included).
std::size_t codeStart(const std::string& stream, std::size_t header) {
  return header >= 4 && stream[header - 4] == 0 ? header - 4 : header - 3;
}

struct Unit {
  std::string data;
  bool key = false;       // what the link marks: an IDR (a recovery point the decoder finds itself)
  bool recovery = false;  // holds a recovery point SEI
};

// An Annex B stream cut into access units as the link carries them: one picture each, the
// parameter sets and SEI before it. A picture's first slice starts with first_mb_in_slice 0,
// whose Exp-Golomb code is the single bit 1.
std::vector<Unit> accessUnits(const std::string& stream) {
  std::vector<Unit> units;
  Unit current;
  bool hasSlice = false;
  const std::vector<std::size_t> headers = nalHeaders(stream);
  for (std::size_t n = 0; n < headers.size(); ++n) {
    const std::size_t h = headers[n];
    const std::size_t from = codeStart(stream, h);
    const std::size_t to = n + 1 < headers.size() ? codeStart(stream, headers[n + 1]) : stream.size();
    const int type = nalType(stream, h);
    const bool slice = type == 1 || type == 5;
    const bool startsPicture = slice ? h + 1 < stream.size() && (static_cast<std::uint8_t>(stream[h + 1]) & 0x80)
                                     : type == 6 || type == 7 || type == 8 || type == 9;
    if (startsPicture && hasSlice) {
      units.push_back(std::move(current));
      current = Unit{};
      hasSlice = false;
    }
    hasSlice = hasSlice || slice;
    if (type == 5) current.key = true;
    // An SEI whose first message is a recovery point (type 6): x264 writes it alone.
    if (type == 6 && h + 1 < stream.size() && stream[h + 1] == 6) current.recovery = true;
    current.data.append(stream, from, to - from);
  }
  if (hasSlice) units.push_back(std::move(current));
  return units;
}

// The encoders ffmpeg lists, read once.
bool ffmpegHas(const std::string& encoder) {
  static const std::string listed = [] {
    std::string text;
    if (FILE* pipe = ::popen("ffmpeg -hide_banner -encoders 2>/dev/null", "r")) {
      char chunk[4096];
      for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
      ::pclose(pipe);
    }
    return text;
  }();
  return listed.find(" " + encoder + " ") != std::string::npos;
}

enum class Start { kFirst, kRecoveryPoint };

struct Clip {
  const char* name;
  const char* encoder;
  int width, height, frames;
  const char* arguments;  // after the input, before the output
  Start start = Start::kFirst;
  int held = 0;  // pictures a decoder may still hold for reordering when the clip ends
};

// Each clip's pictures into an Annex B stream, by one ffmpeg run (its start is most of its cost):
// one raw input per picture size, one output per clip. Empty for a clip whose encoder ffmpeg
// lacks; nothing at all when ffmpeg fails.
std::vector<std::string> encode(const std::vector<Clip>& clips, const fs::path& folder) {
  std::vector<std::pair<int, int>> sizes;
  std::string inputs, outputs;
  for (std::size_t c = 0; c < clips.size(); ++c) {
    const Clip& clip = clips[c];
    if (!ffmpegHas(clip.encoder)) continue;
    const std::pair<int, int> size{clip.width, clip.height};
    auto found = std::find(sizes.begin(), sizes.end(), size);
    if (found == sizes.end()) {
      const fs::path raw = folder / ("pictures-" + std::to_string(sizes.size()) + ".bgra");
      std::ofstream file(raw, std::ios::binary);
      int frames = 0;
      for (const Clip& other : clips) {
        if (other.width == clip.width && other.height == clip.height) frames = std::max(frames, other.frames);
      }
      for (int i = 0; i < frames; ++i) {
        const std::vector<std::uint8_t> p = picture(clip.width, clip.height, i);
        file.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
      }
      inputs += " -f rawvideo -pix_fmt bgra -s " + std::to_string(clip.width) + "x" + std::to_string(clip.height) +
                " -r 10 -i '" + raw.string() + "'";
      found = sizes.insert(sizes.end(), size);
    }
    outputs += " -map " + std::to_string(found - sizes.begin()) + ":v -frames:v " + std::to_string(clip.frames) +
               " -c:v " + clip.encoder + " " + clip.arguments + " -f h264 '" +
               (folder / ("clip-" + std::to_string(c) + ".h264")).string() + "'";
  }
  const std::string command = "ffmpeg -hide_banner -loglevel error -y" + inputs + outputs;
  if (std::system(command.c_str()) != 0) return {};
  std::vector<std::string> streams(clips.size());
  for (std::size_t c = 0; c < clips.size(); ++c) {
    std::ifstream file(folder / ("clip-" + std::to_string(c) + ".h264"), std::ios::binary);
    if (file) streams[c].assign(std::istreambuf_iterator<char>(file), {});
  }
  return streams;
}

// Two streams whose marks a codec keeps past a flush: one reorders its pictures, the other names
// its colours.
const Clip kReordering = {"libx264 main with B-frames", "libx264", 96, 160, 8,
                          "-qp 4 -preset medium -profile:v main -bf 3 -x264-params b-adapt=0:b-pyramid=none "
                          "-pix_fmt yuv420p",
                          Start::kFirst, 3};
const Clip kNamedColours = {"libx264 BT.709 full range", "libx264", 96, 160, 3,
                            "-qp 4 -preset ultrafast -vf scale=out_color_matrix=bt709:out_range=full,format=yuv420p "
                            "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range pc"};

// Carries each stream to its end on the pool's next decoder, which goes back after each.
void carryOnPool(const std::vector<std::vector<Unit>>& streams) {
  phonelink::DecoderPool& pool = phonelink::DecoderPool::shared();
  phonelink::Picture shown;
  for (const auto& units : streams) {
    std::unique_ptr<phonelink::H264Decoder> decoder = pool.take();
    for (const Unit& u : units) decoder->decode(u.data, shown);
    pool.give(std::move(decoder));
  }
}

// A decoder that carried other streams to their end and went back to the pool after each, as a
// stream that starts gets it: one of our own at another size, then the streams before.
std::unique_ptr<phonelink::H264Decoder> recycledDecoder(const std::vector<std::vector<Unit>>& before) {
  phonelink::DecoderPool& pool = phonelink::DecoderPool::shared();
  std::unique_ptr<phonelink::H264Decoder> decoder = pool.take();
  phonelink::H264Encoder encoder(64, 112, 10, 500);
  const std::vector<std::uint8_t> other = picture(64, 112, 0);
  std::string unit;
  bool key = false;
  phonelink::Picture shown;
  for (int i = 0; i < 3; ++i) {
    if (encoder.encode(other.data(), 64 * 4, i, i == 0, unit, key)) decoder->decode(unit, shown);
  }
  pool.give(std::move(decoder));
  carryOnPool(before);
  return pool.take();
}

TEST(ForeignStreams, DecodeInOrderAtTheirSizeInTheirColours) {
  if (!ffmpegHas("libx264")) GTEST_SKIP() << "ffmpeg with libx264 is not installed (scripts/setup installs it)";
  const std::vector<Clip> clips = {
      {"libx264 baseline", "libx264", 96, 160, 4, "-qp 4 -preset ultrafast -profile:v baseline -pix_fmt yuv420p"},
      kReordering,
      {"libx264 four slices", "libx264", 96, 160, 4, "-qp 4 -preset ultrafast -slices 4 -pix_fmt yuv420p"},
      {"libx264 718x1278", "libx264", 718, 1278, 3, "-qp 4 -preset ultrafast -pix_fmt yuv420p"},
      {"libx264 BT.709 limited range", "libx264", 96, 160, 3,
       "-qp 4 -preset ultrafast -vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p "
       "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv"},
      kNamedColours,
      {"libx264 high 10", "libx264", 96, 160, 3, "-qp 4 -preset ultrafast -profile:v high10 -pix_fmt yuv420p10le"},
      {"libx264 intra refresh, joined at a recovery point", "libx264", 96, 160, 12,
       "-qp 4 -preset ultrafast -bf 0 -x264-params intra-refresh=1:keyint=4 -pix_fmt yuv420p", Start::kRecoveryPoint},
      {"OpenH264", "libopenh264", 96, 160, 4, "-b:v 4M -pix_fmt yuv420p"},
  };
  const fs::path folder = test_support::ownTempPath("foreign-streams");
  fs::create_directories(folder);
  const std::vector<std::string> streams = encode(clips, folder);
  ASSERT_EQ(streams.size(), clips.size()) << "ffmpeg failed";
  // The recycled decoders carry these two before each clip, in this order.
  std::vector<std::vector<Unit>> before;
  for (const char* name : {kReordering.name, kNamedColours.name}) {
    for (std::size_t c = 0; c < clips.size(); ++c) {
      if (std::string_view(clips[c].name) == name) before.push_back(accessUnits(streams[c]));
    }
  }
  for (std::size_t c = 0; c < clips.size(); ++c) {
    const Clip& clip = clips[c];
    const std::string& stream = streams[c];
    SCOPED_TRACE(clip.name);
    if (!ffmpegHas(clip.encoder)) {
      std::printf("[ SKIPPED  ] %s: Debian's ffmpeg is built without the %s encoder\n", clip.name, clip.encoder);
      continue;
    }
    ASSERT_FALSE(stream.empty()) << "ffmpeg made no stream";
    std::vector<Unit> units = accessUnits(stream);
    ASSERT_EQ(units.size(), static_cast<std::size_t>(clip.frames));
    // Joined mid-stream: the stream up to its second refresh is never seen.
    int first = 0;
    if (clip.start != Start::kFirst) {
      for (int u = 1; u < clip.frames && first == 0; ++u) {
        if (units[u].recovery) first = u;
      }
      ASSERT_GT(first, 0) << "no recovery point after the first picture";
    }
    for (const bool recycled : {false, true}) {
      SCOPED_TRACE(recycled ? "recycled decoder" : "new decoder");
      std::unique_ptr<phonelink::H264Decoder> decoder =
          recycled ? recycledDecoder(before) : std::make_unique<phonelink::H264Decoder>();
      std::vector<int> order;
      phonelink::DecodedPicture decoded;
      phonelink::BgraConverter converter;
      phonelink::Picture shown;
      for (int u = first; u < clip.frames; ++u) {
        if (!decoder->decode(units[u].data, decoded, units[u].key)) continue;
        ASSERT_TRUE(converter.convert(decoded, shown));
        ASSERT_EQ(shown.width, clip.width);
        ASSERT_EQ(shown.height, clip.height);
        const int i = orderOf(shown, clip.frames);
        order.push_back(i);
        for (const Spot& s : spots(clip.width, clip.height, i)) {
          EXPECT_TRUE(near(shown, s)) << "picture " << i << " at " << s.x << "," << s.y << ": "
                                      << colourAt(shown, s.x, s.y) << ", expected r" << s.expected.r << " g"
                                      << s.expected.g << " b" << s.expected.b;
        }
      }
      ASSERT_FALSE(order.empty()) << "no picture came out";
      // Every picture once, in order, from the one the stream is joined at on; a stream joined
      // at a recovery point may lose those before the refresh has covered the whole picture,
      // and a reordering decoder still holds the last ones.
      for (std::size_t k = 1; k < order.size(); ++k) EXPECT_EQ(order[k], order[k - 1] + 1) << "pictures out of order";
      EXPECT_LE(order.front(), clip.start == Start::kFirst ? 0 : first + 3);
      EXPECT_GE(order.back(), clip.frames - 1 - clip.held);
      phonelink::DecoderPool::shared().give(std::move(decoder));
    }
  }
  fs::remove_all(folder);
}

TEST(ForeignStreams, APreviewsUnitLentTheDecoderOfStreamsThatReorderedAndNamedColoursComesOutInItsOwn) {
  if (!ffmpegHas("libx264")) GTEST_SKIP() << "ffmpeg with libx264 is not installed (scripts/setup installs it)";
  const fs::path folder = test_support::ownTempPath("foreign-streams-before-preview");
  fs::create_directories(folder);
  const std::vector<std::string> streams = encode({kReordering, kNamedColours}, folder);
  fs::remove_all(folder);
  ASSERT_EQ(streams.size(), 2u) << "ffmpeg failed";
  ASSERT_FALSE(streams[0].empty() || streams[1].empty()) << "ffmpeg made no stream";
  // Each ends on a decoder of its own, which goes back to the pool: the one lent next.
  carryOnPool({accessUnits(streams[0]), accessUnits(streams[1])});
  phonelink::DecoderPool& pool = phonelink::DecoderPool::shared();
  phonelink::Picture shown;

  // A preview's picture of our own: a key frame with its parameter sets, which names no colours.
  phonelink::H264Encoder encoder(96, 160, 10, 4000);
  const std::vector<std::uint8_t> own = picture(96, 160, 0);
  std::string unit;
  bool key = false;
  ASSERT_TRUE(encoder.encode(own.data(), 96 * 4, 0, true, unit, key));
  phonelink::DecodedPicture decoded;
  ASSERT_TRUE(pool.decodeAlone(unit, decoded)) << "the picture was held back";
  phonelink::BgraConverter converter;
  ASSERT_TRUE(converter.convert(decoded, shown));
  for (const Spot& s : spots(96, 160, 0)) {
    EXPECT_TRUE(near(shown, s)) << "at " << s.x << "," << s.y << ": " << colourAt(shown, s.x, s.y) << ", expected r"
                                << s.expected.r << " g" << s.expected.g << " b" << s.expected.b;
  }
}

}  // namespace
}  // namespace foreign_streams
}  // namespace vendor_test

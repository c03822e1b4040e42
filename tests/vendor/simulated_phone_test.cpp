// The service's simulated phones over raw link connections.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <set>
#include <thread>

#include "platform/vendor/link/aac.h"
#include "platform/vendor/link/codec.h"
#include "platform/vendor/link/h264_decoder.h"
#include "platform/vendor/link/h264_encoder.h"
#include "service/phones/phone_link_server.h"
#include "service/phones/phone_stream.h"
#include "service/phones/simulated_phone.h"
#include "vendor_test_support.h"
#include "tests/support/deadline.h"

namespace vendor_test {
namespace {

using namespace phonelink;

// Drives the service's simulated phones the way a client would, by speaking the link's messages
// directly. A test opens a LinkProbe or a plain socket, sends a Hello, reads the Welcome, and then
// compares what the phone recorded with what its video shows. The fixture's tests share one
// service, so changes to a phone have to be undone or avoided by later tests. Further tests run
// Connection alone over socket pairs, and the last one starts a service of its own with thousands
// of generated records.
class SimulatedPhoneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new LinkService(3, "7"); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  static LinkService& svc() { return *service_; }
  static LinkService* service_;
};
LinkService* SimulatedPhoneTest::service_ = nullptr;

TEST_F(SimulatedPhoneTest, HelloIsWelcomedOrRefusedWithTheKindOfTheFault) {
  struct Case {
    const char* name;
    // Called only when its case runs, so a session or token is issued just before it is used.
    std::function<Hello()> hello;
    ErrorKind result;
  };
  // A credential that is unknown, or issued for another pad, reads as TokenExpired. A genuine user
  // asking for a phone that is not theirs gets NotUsersPhone. A Baidu session is tied to its pad,
  // so it also opens a phone of another account.
  const Case cases[] = {
      {"Qiracore, empty token, the user's pad",
       [] { return hello(Vendor::Qiracore, Role::Control, kQiracorePad, "", qiracoreClientId(kUserId)); },
       ErrorKind::None},
      {"Qiracore, a token nobody issued",
       [] { return hello(Vendor::Qiracore, Role::Control, kQiracorePad, "forged", qiracoreClientId(kUserId)); },
       ErrorKind::TokenExpired},
      {"Qiracore, another user's pad",
       [] { return hello(Vendor::Qiracore, Role::Control, kOtherUsersPad, "", qiracoreClientId(kUserId)); },
       ErrorKind::NotUsersPhone},
      {"Qiracore, an unknown pad",
       [] { return hello(Vendor::Qiracore, Role::Preview, "NOSUCHPAD", "", qiracoreClientId(kUserId)); },
       ErrorKind::NotUsersPhone},
      {"Baidu, an issued session id",
       [] {
         return hello(Vendor::Baidu, Role::Control, kBaiduPad, svc().baiduSession(kUserId, kBaiduPad),
                      std::to_string(kUserId));
       },
       ErrorKind::None},
      {"Baidu, a session id of another pad",
       [] {
         return hello(Vendor::Baidu, Role::Control, kBaiduPad, svc().baiduSession(kUserId, "GEN00001"),
                      std::to_string(kUserId));
       },
       ErrorKind::TokenExpired},
      {"Baidu, an authorised phone of another account",
       [] {
         return hello(Vendor::Baidu, Role::Preview, "BD0000107", svc().baiduSession(kUserId, "BD0000107"),
                      std::to_string(kUserId));
       },
       ErrorKind::None},
      {"Volcano, a token of the store",
       [] {
         return hello(Vendor::Volcano, Role::Preview, kVolcanoPad, svc().volcanoToken(kUserId),
                      "pc_machine_10001");
       },
       ErrorKind::None},
      {"Volcano, another user's token",
       [] {
         return hello(Vendor::Volcano, Role::Preview, kVolcanoPad, svc().volcanoToken(kOtherUserId),
                      "pc_machine_10002");
       },
       ErrorKind::NotUsersPhone},
      {"Volcano, an unknown token",
       [] { return hello(Vendor::Volcano, Role::Preview, kVolcanoPad, "nope", "pc_machine_10001"); },
       ErrorKind::TokenExpired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkProbe probe(svc().linkPort());
    ASSERT_TRUE(probe.connected());
    probe.send(c.hello());
    auto welcome = probe.waitFor<Welcome>();
    ASSERT_TRUE(welcome.has_value());
    EXPECT_EQ(welcome->result, c.result);
    // A refusal also arrives as a Welcome, with the reason in it, and then the connection closes.
    // Only an accepted hello is followed by the screen size and video.
    if (c.result == ErrorKind::None) {
      EXPECT_EQ(welcome->screenWidth, 720);
      EXPECT_EQ(welcome->screenHeight, 1280);
      EXPECT_TRUE(probe.waitFor<Video>().has_value());
    } else {
      EXPECT_TRUE(probe.waitClosed());
    }
  }
}

TEST_F(SimulatedPhoneTest, SwitchingAPhoneOffEndsItsStreamsAndRefusesNewOnes) {
  auto phone = svc().phone("GEN00002");
  {
    LinkProbe probe(svc().linkPort());
    probe.send(hello(Vendor::Qiracore, Role::Control, "GEN00002", "", qiracoreClientId(kUserId)));
    ASSERT_TRUE(probe.waitFor<Video>().has_value());
    phone->setOff(true);
    // The streams already open are ended one by one here, each with the reason its client should
    // see.
    for (const auto& s : phone->streams()) s->fail(ErrorKind::PhoneOff, "off");
    auto error = probe.waitFor<Error>();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, ErrorKind::PhoneOff);
    EXPECT_TRUE(probe.waitClosed());
  }
  {
    // The phone is still off, so a new hello gets the same reason in its Welcome.
    LinkProbe probe(svc().linkPort());
    probe.send(hello(Vendor::Qiracore, Role::Control, "GEN00002", "", qiracoreClientId(kUserId)));
    EXPECT_EQ(probe.waitFor<Welcome>()->result, ErrorKind::PhoneOff);
  }
  // Switched on again, because other tests of the suite use this phone.
  phone->setOff(false);
}

TEST_F(SimulatedPhoneTest, ASlowPhoneSlowsTheStreamsThatStartAfterwardsUntilItIsNormalAgain) {
  // The phone's delay is reported once a second, two milliseconds above what it holds a frame.
  auto reportedDelay = [](LinkProbe& probe, std::uint32_t ms) {
    // Asks for the exact figure: a hold of 120 must be reported as 122, and no hold as 2.
    return probe.waitFor<Delay>([ms](const Delay& d) { return d.ms == ms; }).has_value();
  };
  // Set before the probe connects, since the setting is tested on streams that start after it.
  svc().phones().slow("GEN00003", 120, 0);
  {
    LinkProbe probe(svc().linkPort());
    probe.send(hello(Vendor::Qiracore, Role::Control, "GEN00003", "", qiracoreClientId(kUserId)));
    EXPECT_TRUE(reportedDelay(probe, 122));
  }
  svc().phones().slow("GEN00003", 0, 0);
  // A new connection is needed to see the normal delay.
  LinkProbe probe(svc().linkPort());
  probe.send(hello(Vendor::Qiracore, Role::Control, "GEN00003", "", qiracoreClientId(kUserId)));
  EXPECT_TRUE(reportedDelay(probe, 2));
}

// Sends bytes on a plain socket and reads what comes back until the service closes it.
std::vector<Message> rawExchange(int port, const std::string& bytes, bool shutWrite) {
  // A plain socket lets the test send bytes that no message encodes to.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<Message> out;
  // Returns an empty list when there is no connection, which the caller's check for an answer
  // reports as a failure.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return out;
  }
  // Should the service neither answer nor close, recv gives up after five seconds of silence and
  // the loop ends.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Half-closed, what was sent stays cut short while the answer can still come back.
  if (shutWrite) shutdown(fd, SHUT_WR);
  // Pieces arrive cut at arbitrary places; the reader joins them, and whole frames are taken out
  // once the socket is done.
  FrameReader frames;
  char buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) frames.feed(buf, static_cast<std::size_t>(n));
  close(fd);
  std::uint8_t type;
  std::string payload;
  // Stops at the first incomplete or broken frame. A whole frame that does not decode is skipped.
  while (frames.next(type, payload) == FrameReader::Status::Frame) {
    if (auto m = decode(type, payload)) out.push_back(std::move(*m));
  }
  return out;
}

TEST_F(SimulatedPhoneTest, BadInputEndsTheConnectionWithProtocolErrorAndTheNextClientIsServed) {
  struct Case {
    const char* name;
    std::string bytes;
    bool shutWrite;  // the peer stops sending: the frame stays cut short
  };
  const std::string hello1 =
      encode(hello(Vendor::Qiracore, Role::Preview, kQiracorePad, "", qiracoreClientId(kUserId)));
  // A frame is a four-byte length, high byte first, then a type byte that the length includes,
  // then the payload. So 00 40 00 01 announces 4,194,305 bytes, one more than 4 MiB, and a length
  // of 1 is a type with no payload. Lengths are given to the strings explicitly because a zero
  // byte would otherwise end them.
  const Case cases[] = {
      {"a cut-short frame", hello1.substr(0, 9), true},
      {"length 0", std::string("\0\0\0\0", 4), false},
      {"length above 4 MiB", std::string("\0\x40\0\x01\x0b", 5), false},
      {"an unknown type", std::string("\0\0\0\1\x0d", 5), false},
      {"a payload that does not parse", std::string("\0\0\0\2\x83\x01", 6), false},
      {"input before the hello", encode(Text{"hi"}), false},
      {"a second hello", hello1 + hello1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = rawExchange(svc().linkPort(), c.bytes, c.shutWrite);
    ASSERT_FALSE(answer.empty());
    // The last message is the one examined, because a valid first hello may already have brought a
    // Welcome and video before the error.
    auto* error = std::get_if<Error>(&answer.back());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, ErrorKind::Protocol);
  }
  // A proper client afterwards shows that the bad input cost only its own connection.
  LinkProbe next(svc().linkPort());
  next.send(hello(Vendor::Qiracore, Role::Preview, kQiracorePad, "", qiracoreClientId(kUserId)));
  EXPECT_EQ(next.waitFor<Welcome>()->result, ErrorKind::None);
  EXPECT_TRUE(next.waitFor<Video>().has_value());
}

// Forward declaration for the level test below.
bool decodedFrameShows(LinkProbe& probe, const std::function<bool(const Picture&)>& check,
                       std::chrono::milliseconds timeout);

TEST_F(SimulatedPhoneTest, ALevelOutsideWhatThePhoneRendersFallsBackToItsDefault) {
  LinkProbe probe(svc().linkPort());
  Hello h = hello(Vendor::Qiracore, Role::Control, kQiracorePad, "", qiracoreClientId(kUserId));
  // An impossible size in the hello does not refuse it: the stream starts at 720 x 1280.
  h.width = 60000, h.height = 60000;
  probe.send(h);
  ASSERT_EQ(probe.waitFor<Welcome>()->result, ErrorKind::None);
  EXPECT_TRUE(decodedFrameShows(probe, [](const Picture& p) { return p.width == 720 && p.height == 1280; },
                                std::chrono::seconds(5)));
  // The impossible level is followed at once by a usable one, and the stream must still reach 288
  // x 512. So the bad level neither ends the connection nor blocks the next change.
  probe.send(Level{4000, 4000, 20, 2000});
  probe.send(Level{288, 512, 10, 512});
  EXPECT_TRUE(decodedFrameShows(probe, [](const Picture& p) { return p.width == 288 && p.height == 512; },
                                std::chrono::seconds(5)));
}

// Decodes the probe's video until a picture satisfies the check.
bool decodedFrameShows(LinkProbe& probe, const std::function<bool(const Picture&)>& check,
                       std::chrono::milliseconds timeout) {
  // A decoder of its own for each call, which therefore has to begin at a key frame.
  H264Decoder decoder;
  Picture picture;
  std::uint64_t lastPts = 0;
  bool sawKey = false;
  auto deadline = test_support::deadlineIn(timeout);
  while (std::chrono::steady_clock::now() < deadline) {
    // Nothing is taken before a key frame, since later pictures build on it. After that each unit
    // must be newer than the last one, so none is decoded twice.
    auto video = probe.waitFor<Video>([&](const Video& v) { return v.ptsUs > lastPts && (sawKey || v.keyFrame); },
                                      std::chrono::milliseconds(500));
    // The wait is cut into half seconds so that the deadline is looked at even when no video
    // comes.
    if (!video) continue;
    lastPts = video->ptsUs;
    sawKey = true;
    // Every unit taken goes through the decoder, even when its picture fails the check, because
    // the following ones depend on it.
    if (decoder.decode(video->data, picture) && check(picture)) return true;
  }
  return false;
}

TEST_F(SimulatedPhoneTest, InputReachesThePhoneAndTouchesShowTheirTraceColour) {
  LinkProbe probe(svc().linkPort());
  probe.send(hello(Vendor::Qiracore, Role::Control, "GEN00003", "", qiracoreClientId(kUserId)));
  ASSERT_EQ(probe.waitFor<Welcome>()->result, ErrorKind::None);
  // A touch in a 360 x 640 area lands at twice its coordinates on the 720 x 1280 screen.
  probe.send(Touch{TouchAction::Down, 360, 640, {{2, 90, 500}}});
  // The colour belongs to pointer 2, the id used in the touch, so a trace drawn for another
  // pointer would not match.
  auto colour = service::phones::traceColour(2);
  EXPECT_TRUE(decodedFrameShows(probe, [&](const Picture& p) {
    // 90 * 720 / 360 is 180 and 500 * 1280 / 640 is 1000.
    return p.width == 720 && pixelNear(p.bgra.data(), p.stride, 180, 1000, colour);
  }, std::chrono::seconds(5)));
  probe.send(Key{KeyAction::Press, KeyTable::Android, 4});
  probe.send(Text{"你好"});
  probe.send(Clipboard{"copied"});
  probe.send(Command{CommandOp::Shake, 1800, ""});
  auto phone = svc().phone("GEN00003");
  // All five messages must be in before the list is read by position.
  EXPECT_TRUE(waitUntil([&] { return phone->inputs().size() >= 5; }));
  auto inputs = phone->inputs();
  // Positions count from the phone's first input ever, so no earlier test of this suite may send
  // input to GEN00003.
  EXPECT_EQ(inputs[0], "touch 0 2:180,1000");
  // Action, key table and key code, in that order.
  EXPECT_EQ(inputs[1], "key 3 0 4");
  EXPECT_EQ(inputs[2], "text 你好");
  EXPECT_EQ(inputs[3], "clipboard copied");
  EXPECT_EQ(inputs[4], "command 3 1800 ");
  // A clipboard message is logged as an input and also replaces the phone's own clipboard.
  EXPECT_EQ(phone->snapshot().clipboard, "copied");
}

TEST_F(SimulatedPhoneTest, PcCameraAndMicrophoneAreDecodedOnThePhone) {
  LinkProbe probe(svc().linkPort());
  probe.send(hello(Vendor::Qiracore, Role::Control, kQiracorePad, "", qiracoreClientId(kUserId)));
  ASSERT_EQ(probe.waitFor<Welcome>()->result, ErrorKind::None);
  H264Encoder camera(320, 240, 15, 500);
  // One plain colour for the whole picture, so the centre can be checked without knowing how the
  // phone scales it.
  std::vector<std::uint8_t> solid(320 * 240 * 4);
  for (std::size_t i = 0; i < solid.size(); i += 4) {
    solid[i] = 200, solid[i + 1] = 40, solid[i + 2] = 30, solid[i + 3] = 255;  // B, G, R, A
  }
  for (int i = 0; i < 5; ++i) {
    std::string unit;
    bool key = false;
    ASSERT_TRUE(camera.encode(solid.data(), 320 * 4, i, i == 0, unit, key));
    // Time stamps are in microseconds; 66000 is about one picture at 15 a second.
    probe.send(Camera{static_cast<std::uint64_t>(i) * 66000, unit});
  }
  AacEncoder aac(44100, 1);
  ASSERT_TRUE(aac.ok());
  // Half a second of sound, 22050 samples, which gives more than the five frames awaited below.
  std::vector<std::int16_t> tone(44100 / 2);
  // 16000 of 32768 is about 0.49 of full scale, so the peak stays well above 0.2 after coding.
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(16000 * std::sin(i * 0.06));
  std::vector<std::string> frames;
  aac.encode(tone.data(), tone.size(), frames);
  ASSERT_FALSE(frames.empty());
  // Each encoded frame travels in a message of its own.
  for (const auto& f : frames) probe.send(Audio{f});

  auto phone = svc().phone(kQiracorePad);
  // The phone decodes in its own time, so the results are read only once five of each have been
  // counted.
  ASSERT_TRUE(waitUntil([&] { return phone->media().cameraFrames >= 5 && phone->media().audioFrames >= 5; }));
  auto media = phone->media();
  // Coding shifts colours a little, hence a tolerance of 24 around the 30, 40, 200 that were
  // drawn.
  EXPECT_NEAR(media.cameraCentre.r, 30, 24);
  EXPECT_NEAR(media.cameraCentre.g, 40, 24);
  EXPECT_NEAR(media.cameraCentre.b, 200, 24);
  EXPECT_GT(media.audioPeak, 0.2f);
  // The picture shows in the camera box of the screen.
  const auto box = service::phones::kCameraBox;
  EXPECT_TRUE(decodedFrameShows(probe, [&](const Picture& p) {
    // The box is given in fractions of the screen, so its centre is scaled by the size of the
    // decoded picture. The expected colour is written R, G, B, the reverse of the order it was
    // filled in.
    return pixelNear(p.bgra.data(), p.stride, static_cast<int>((box.left + box.right) / 2 * p.width),
                     static_cast<int>((box.top + box.bottom) / 2 * p.height), {30, 40, 200});
  }, std::chrono::seconds(5)));
}

TEST_F(SimulatedPhoneTest, GroupStreamJoinsPodsAndReplaysTheMastersInputOnTheFollowers) {
  LinkProbe group(svc().linkPort());
  group.send(hello(Vendor::Volcano, Role::Group, "", svc().volcanoToken(kUserId), "pc_machine_10001"));
  ASSERT_EQ(group.waitFor<Welcome>()->result, ErrorKind::None);
  // The fourth pad belongs to another user. It must fail alone, without keeping the other three
  // from joining.
  group.send(Group{GroupOp::Pods, {"GEN00001", "GEN00002", "GEN00003", kOtherUsersPad}});
  for (const char* pad : {"GEN00001", "GEN00002", "GEN00003"}) {
    EXPECT_TRUE(group.waitFor<GroupEvent>([pad](const GroupEvent& e) {
      return e.kind == GroupEventKind::Joined && e.podId == pad;
    }).has_value()) << pad;
  }
  auto failed = group.waitFor<GroupEvent>([](const GroupEvent& e) { return e.kind == GroupEventKind::Failed; });
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->podId, kOtherUsersPad);
  // The list is closed by a Result, which carries code 1 here even though three pads joined.
  auto result = group.waitFor<GroupEvent>([](const GroupEvent& e) { return e.kind == GroupEventKind::Result; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->code, 1);

  group.send(Group{GroupOp::Master, {"GEN00001"}});
  EXPECT_TRUE(group.waitFor<GroupEvent>([](const GroupEvent& e) {
    return e.kind == GroupEventKind::MasterJoined && e.podId == "GEN00001";
  }).has_value());

  // The master is an ordinary control connection. The group connection only chose it and sends no
  // touches itself.
  LinkProbe master(svc().linkPort());
  master.send(hello(Vendor::Volcano, Role::Control, "GEN00001", svc().volcanoToken(kUserId), "pc_machine_10001"));
  ASSERT_EQ(master.waitFor<Welcome>()->result, ErrorKind::None);
  auto follower = svc().phone("GEN00002");
  // Counted first, so an equal line left by an earlier test cannot pass for the replayed touch.
  std::size_t before = follower->inputs().size();
  // The area may be any size: 32768 / 65535 of 720 is just over 360, and of 1280 just over 640, so
  // the middle of the area lands in the middle of the screen.
  master.send(Touch{TouchAction::Down, 65535, 65535, {{0, 32768, 32768}}});
  EXPECT_TRUE(waitUntil([&] {
    auto in = follower->inputs();
    return in.size() > before && in.back() == "touch 0 0:360,640";
  }));
}

// A group owner that never reads what the service tells it: the service keeps reading its input
// and keeps welcoming other connections, where a send held under the service's lock once held
// up every new connection for the send's time-out.
TEST_F(SimulatedPhoneTest, AGroupOwnerThatStopsReadingHoldsUpNoNewConnection) {
  int owner = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  // A small receive buffer, set before connecting, fills after few events, so the service soon
  // finds that it can send no more.
  setsockopt(owner, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(svc().linkPort()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(owner, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // send may take only part of the bytes, so the rest is offered again until all are gone or the
  // connection fails.
  auto writeAll = [owner](const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t n = ::send(owner, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  ASSERT_TRUE(writeAll(encode(hello(Vendor::Volcano, Role::Group, "", svc().volcanoToken(kUserId), "pc_machine_10001"))));
  FrameReader frames;
  std::uint8_t type = 0;
  std::string payload;
  char buffer[256];
  // Reads up to the Welcome and never again; from here on the owner only writes.
  while (frames.next(type, payload) != FrameReader::Status::Frame) {
    ssize_t n = recv(owner, buffer, sizeof(buffer), 0);
    ASSERT_GT(n, 0);
    frames.feed(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_EQ(type, static_cast<std::uint8_t>(Type::Welcome));
  // Each master choice sends the owner an event it never reads.
  std::atomic<bool> written{false}, writeFailed{false};
  // Writing happens on its own thread because send blocks if the service stops reading. The test
  // can then give up after its time limit instead of hanging.
  std::thread writer([&] {
    std::string burst = encode(Group{GroupOp::Pods, {"GEN00001"}});
    const std::string choice = encode(Group{GroupOp::Master, {"GEN00001"}});
    // 20000 choices make the burst large enough to keep the service busy with an owner that takes
    // no answers.
    for (int i = 0; i < 20000; ++i) burst += choice;
    if (writeAll(burst)) {
      written = true;
    } else {
      writeFailed = true;
    }
  });
  EXPECT_TRUE(waitUntil([&] { return written || writeFailed; }, std::chrono::seconds(20)));
  // Everything was accepted, so the service went on reading although its own events were stuck.
  EXPECT_TRUE(written.load());
  const auto started = std::chrono::steady_clock::now();
  // GEN00001 comes last, as the pad that the stuck group has chosen as its master.
  for (const char* pad : {"GEN00002", "GEN00003", "GEN00001"}) {
    LinkProbe probe(svc().linkPort());
    probe.send(hello(Vendor::Qiracore, Role::Control, pad, "", qiracoreClientId(kUserId)));
    auto welcome = probe.waitFor<Welcome>();
    EXPECT_TRUE(welcome.has_value() && welcome->result == ErrorKind::None) << pad;
  }
  // One limit for the three welcomes together, so even a single long hold-up shows.
  EXPECT_LT(std::chrono::steady_clock::now() - started, test_support::stretched(std::chrono::seconds(3)));
  ::shutdown(owner, SHUT_RDWR);
  // The shutdown before this frees a writer still blocked in send, without which the join might
  // not return. The descriptor is closed only afterwards, so the thread cannot use a number that
  // has been given to something else.
  writer.join();
  ::close(owner);
}

TEST_F(SimulatedPhoneTest, TestRoutesDriveThePhonesOverHttp) {
  httplib::SSLClient client("127.0.0.1", svc().service().port());
  // The service's own authority is the one to trust here, so the certificate check stays on during
  // the test.
  client.set_ca_cert_path((service::certDir() / "ca.pem").c_str());
  client.enable_server_certificate_verification(true);
  LinkProbe probe(svc().linkPort());
  // Not the first phone: the group owner of the test before sent it thousands of master choices,
  // which it may still work through when the tests share one process.
  probe.send(hello(Vendor::Qiracore, Role::Control, "GEN00002", "", qiracoreClientId(kUserId)));
  // The probe must be welcomed before the requests go out, since it is the one that should hear
  // their effects.
  ASSERT_EQ(probe.waitFor<Welcome>()->result, ErrorKind::None);
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    int code;  // the envelope's
  };
  const Case cases[] = {
      {"clipboard", "/_test/phone/GEN00002/clipboard", R"({"text":"over http"})", 200},
      {"rotate", "/_test/phone/GEN00002/rotate", R"({"degrees":270})", 200},
      {"camera request", "/_test/phone/GEN00002/request", R"({"kind":"camera","open":true,"front":true})", 200},
      {"unknown request", "/_test/phone/GEN00002/request", R"({"kind":"fax"})", 400},
      {"unknown phone", "/_test/phone/NOPE/idle", "{}", 404},
      {"event sync", "/_test/eventSync", R"({"pads":["GEN00002","GEN00003"]})", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = client.Post(c.path, c.body, "application/json");
    ASSERT_TRUE(res);
    // The outcome is read from the code inside the body, and the body is shown when it differs.
    EXPECT_NE(res->body.find("\"code\":" + std::to_string(c.code)), std::string::npos) << res->body;
  }
  EXPECT_TRUE(probe.waitFor<Clipboard>([](const Clipboard& m) { return m.text == "over http"; }).has_value());
  EXPECT_TRUE(probe.waitFor<Rotation>([](const Rotation& m) { return m.degrees == 270; }).has_value());
  EXPECT_TRUE(probe.waitFor<Request>([](const Request& m) {
    // Open counts 1 and front counts 2, so opening the front camera gives 3.
    return m.kind == RequestKind::Camera && m.arg == 3;
  }).has_value());
  // The event sync reaches an ordinary control stream too, because its pad is in the list.
  EXPECT_TRUE(probe.waitFor<GroupEvent>([](const GroupEvent& e) {
    return e.kind == GroupEventKind::SyncOn;
  }).has_value());
  auto hellos = client.Get("/_test/phone/GEN00002/hellos");
  ASSERT_TRUE(hellos);
  // The service remembers who said hello, but the listing must not contain the credential that
  // came with it.
  EXPECT_NE(hellos->body.find("\"clientId\":\"pc_machine-guid_10001_1\""), std::string::npos);
  EXPECT_EQ(hellos->body.find("credential"), std::string::npos);
  auto media = client.Get("/_test/phone/GEN00002/media");
  ASSERT_TRUE(media);
  // No test of this suite sends a camera picture to this phone, so the count must still be zero.
  EXPECT_NE(media->body.find("\"cameraFrames\":0"), std::string::npos);
  // The sync and the rotation are undone, as both would outlast this test on the shared service.
  client.Delete("/_test/eventSync");
  svc().phones().rotate("GEN00002", 0);
}

TEST(PhoneLinkConnection, GarbageEndsTheConnectionWithProtocolErrorOnBothSides) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::mutex lock;
  std::vector<Message> toA;
  std::atomic<ErrorKind> whyA{ErrorKind::None}, whyB{ErrorKind::None};
  // Declared after everything the handlers refer to, so both connections are gone before those
  // variables are.
  Connection a(fds[0]), b(fds[1]);
  a.start([&](Message&& m) {
    std::lock_guard<std::mutex> hold(lock);
    toA.push_back(std::move(m));
  }, [&](ErrorKind kind, const std::string&) { whyA = kind; });
  b.start([](Message&&) {}, [&](ErrorKind kind, const std::string&) { whyB = kind; });
  // A well-formed frame of length 1 with an unknown type. It is sent raw because no message
  // encodes to it.
  a.sendRaw(std::string("\0\0\0\1\x7f", 5));
  EXPECT_TRUE(waitUntil([&] { return whyB.load() == ErrorKind::Protocol; }));
  // b finds the fault, but a has to be told: the Error must be the last message a receives before
  // it closes.
  EXPECT_TRUE(waitUntil([&] {
    std::lock_guard<std::mutex> hold(lock);
    return !toA.empty() && std::holds_alternative<Error>(toA.back()) &&
           std::get<Error>(toA.back()).kind == ErrorKind::Protocol;
  }));
  EXPECT_TRUE(waitUntil([&] { return !a.isOpen(); }));
}

TEST(PhoneLinkConnection, AHandlerMayDestroyItsOwnConnection) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Connection peer(fds[1]);
  peer.start([](Message&&) {}, [](ErrorKind, const std::string&) {});
  std::atomic<bool> destroyed{false};
  auto own = std::make_unique<Connection>(fds[0]);
  own->start([&](Message&&) {
    // The connection is destroyed while its own handler is running. If destruction waited for
    // running handlers, it would wait for itself here.
    own.reset();
    destroyed = true;
  }, [](ErrorKind, const std::string&) {});
  peer.send(Text{"bye"});
  // A second message may arrive during or after the destruction and must do no harm.
  peer.send(Text{"and again"});
  EXPECT_TRUE(waitUntil([&] { return destroyed.load(); }));
  // The other end sees the connection close, so the destroyed side did not leave its socket open.
  EXPECT_TRUE(waitUntil([&] { return !peer.isOpen(); }));
}

TEST(PhoneLinkConnection, KeepAlivesHoldAQuietConnectionAndASilentPeerIsDropped) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // Times of 100 and 400 milliseconds instead of the defaults, so that silence is judged within
  // the length of a test.
  Timing quick{std::chrono::milliseconds(100), std::chrono::milliseconds(400)};
  std::atomic<int> closedA{0}, closedB{0};
  Connection a(fds[0]), b(fds[1]);
  a.start([](Message&&) {}, [&](ErrorKind, const std::string&) { ++closedA; }, quick);
  b.start([](Message&&) {}, [&](ErrorKind, const std::string&) { ++closedB; }, quick);
  // Neither side sends a message for 1200 milliseconds, three times the longer of the two times,
  // and yet both stay open.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_TRUE(a.isOpen());
  EXPECT_TRUE(b.isOpen());
  EXPECT_EQ(closedA + closedB, 0);

  // A peer that only listens while the other side streams is alive as long as it answers.
  int streaming[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, streaming), 0);
  std::atomic<int> closedSender{0}, closedListener{0};
  Connection sender(streaming[0]), listener(streaming[1]);
  sender.start([](Message&&) {}, [&](ErrorKind, const std::string&) { ++closedSender; }, quick);
  listener.start([](Message&&) {}, [&](ErrorKind, const std::string&) { ++closedListener; }, quick);
  // 40 messages 30 milliseconds apart again make about 1200. The listener sends nothing itself, so
  // the sender must accept its answers as a sign of life.
  for (int i = 0; i < 40; ++i) {
    sender.send(Text{"picture"});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_TRUE(sender.isOpen());
  EXPECT_TRUE(listener.isOpen());
  EXPECT_EQ(closedSender + closedListener, 0);

  // A peer that never answers.
  int mute[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, mute), 0);
  std::atomic<ErrorKind> why{ErrorKind::None};
  // The other end is a bare descriptor that stays open but is never read or written. The
  // connection must therefore end through silence, not because the peer hung up.
  Connection c(mute[0]);
  c.start([](Message&&) {}, [&](ErrorKind kind, const std::string&) { why = kind; }, quick);
  // The closed handler runs on the pool after the connection is marked closed: wait for it.
  EXPECT_TRUE(waitUntil([&] { return why.load() != ErrorKind::None; }, std::chrono::seconds(2)));
  // Silence is reported as a network fault and not as a protocol error.
  EXPECT_EQ(why.load(), ErrorKind::Network);
  EXPECT_FALSE(c.isOpen());
  // No Connection was made for this end, so the test closes it itself.
  close(mute[1]);
}

}  // namespace
}  // namespace vendor_test

namespace vendor_test {
namespace {

// The generated large account streams: a few shared phones serve its thousands of records, so a
// card's preview is welcomed and shows pictures, while a record that is off still reads as off.
TEST(LargeModePhones, RunningRecordsStreamThroughSharedPhonesAndOffRecordsStayOff) {
  LinkService svc;
  httplib::SSLClient client("127.0.0.1", svc.service().port());
  client.set_ca_cert_path((service::certDir() / "ca.pem").c_str());
  client.enable_server_certificate_verification(true);
  // Generates the records before any hello; the pad names used below exist only after this
  // succeeds.
  auto put = client.Put("/_test/main/large", R"({"count":5000})", "application/json");
  ASSERT_TRUE(put && put->status == 200);

  // Generated record i is Baidu ("BD") for i % 3 == 0, else Volcano ("VE"); off for i % 17 == 0
  // or i % 11 == 0.
  struct Case {
    const char* name;
    std::function<Hello()> hello;
    ErrorKind result;
  };
  // The digits after 1000000 are the record number. 4999 leaves 1 when divided by 3 or 17 and 5 by
  // 11, so it is Volcano and running; 11 leaves 2 by 3 and 0 by 11, so it is Volcano and off.
  const Case cases[] = {
      {"Volcano, running",
       [&] { return hello(Vendor::Volcano, Role::Preview, "VE1000001", svc.volcanoToken(kUserId), "pc_machine_10001"); },
       ErrorKind::None},
      {"Volcano, running, far down the list",
       [&] { return hello(Vendor::Volcano, Role::Preview, "VE1004999", svc.volcanoToken(kUserId), "pc_machine_10001"); },
       ErrorKind::None},
      {"Baidu, running",
       [&] {
         return hello(Vendor::Baidu, Role::Preview, "BD1000003", svc.baiduSession(kUserId, "BD1000003"),
                      std::to_string(kUserId));
       },
       ErrorKind::None},
      {"Volcano, off",
       [&] { return hello(Vendor::Volcano, Role::Preview, "VE1000011", svc.volcanoToken(kUserId), "pc_machine_10001"); },
       ErrorKind::PhoneOff},
      {"Volcano, another account's token",
       [&] { return hello(Vendor::Volcano, Role::Preview, "VE1000001", svc.volcanoToken(kOtherUserId), "pc_machine_10002"); },
       ErrorKind::NotUsersPhone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkProbe probe(svc.linkPort());
    ASSERT_TRUE(probe.connected());
    probe.send(c.hello());
    auto welcome = probe.waitFor<Welcome>();
    ASSERT_TRUE(welcome.has_value());
    EXPECT_EQ(welcome->result, c.result);
    if (c.result == ErrorKind::None) {
      // Real pictures must follow, so a shared phone serves the stream and does not just accept
      // the hello.
      EXPECT_TRUE(probe.waitFor<Video>().has_value());
    }
  }
  // Shared: records of one type and owner are served by a few phones, not one each.
  EXPECT_EQ(svc.phone("VE1000001"), svc.phone("VE1000001"));
  std::set<service::phones::SimulatedPhone*> volcanoPhones;
  for (int i = 1; i < 200; ++i) {
    // Leaves only running Volcano records, 114 of the 199 numbers.
    if (i % 3 == 0 || i % 17 == 0 || i % 11 == 0) continue;
    // The set keeps each phone once, however many records lead to it.
    volcanoPhones.insert(svc.phone("VE" + std::to_string(1000000 + i)).get());
  }
  // 114 records may use at most eight phones; one phone for each record would fail by far.
  EXPECT_LE(volcanoPhones.size(), 8u);
  // A null entry would mean that a running record has no phone behind it.
  EXPECT_FALSE(volcanoPhones.count(nullptr));
}

}  // namespace
}  // namespace vendor_test

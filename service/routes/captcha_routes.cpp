// The block-puzzle captcha: a background picture with a gap and the piece that fills it, and
// the check of the piece's position, sent AES-ECB encrypted under the challenge's key.
// GET /_test/captcha/answer?token= gives where the piece fits, for tests.
#include <cairo.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "service/login_records.h"
#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::LoginRecords;
using service::ServiceContext;

// Serves a sliding puzzle in two requests and hands out a token at the end. captchaGet draws a
// random picture, copies a square out of it as the piece, darkens the square left behind, and
// stores the position and a fresh key under a random token. captchaCheck takes that entry out of
// the shared LoginRecords, decrypts the submitted point with the key and, if x is near enough,
// puts a new captcha token into the same records. Both maps are touched under records.lock.
// captchaAnswer reads a challenge without using it up, so a test has to ask before it checks.
constexpr int kWidth = 310;
constexpr int kHeight = 155;
constexpr int kPiece = 47;
// The check refuses only a distance greater than this, so with the gap at x 100 the answers from
// 96 to 104 pass.
constexpr int kTolerance = 4;  // picture pixels

// One engine per server thread: requests are answered on several threads at once.
std::mt19937& randomEngine() {
  // Seeded on a thread's first call only; later calls on that thread continue the same sequence,
  // and no lock is needed.
  thread_local std::mt19937 engine{std::random_device{}()};
  return engine;
}

// Both ends are included, and low must not be greater than high.
int randomBetween(int low, int high) { return std::uniform_int_distribution<int>(low, high)(randomEngine()); }

std::string randomText(std::size_t length) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string text;
  // sizeof counts the closing zero of the literal: 62 characters make 63 bytes, so the highest
  // index is 61, the last digit.
  for (std::size_t i = 0; i < length; ++i) text += kChars[randomBetween(0, sizeof kChars - 2)];
  return text;
}

std::string base64(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes and then a zero
  // byte, which the + 1 makes room for. Four bytes need 4 * 2 + 1 = 9, and the resize to n cuts
  // the zero off again.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

std::optional<std::string> unbase64(const std::string& text) {
  // The decoder works on whole groups of four characters, so any other length is refused before it
  // is called.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts three bytes for every four characters, padding included, so each
  // closing '=' takes one off: "QQ==" gives 3, less 2 leaves the single byte "A".
  if (text.size() >= 1 && text[text.size() - 1] == '=') --n;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --n;
  out.resize(n);
  return out;
}

std::optional<std::string> aesEcbDecrypt(const std::string& cipher, const std::string& key) {
  // The key length picks the AES variant, and a length outside these three ends in nullopt.
  // Challenges carry 16 characters, so captchaCheck runs AES-128.
  const EVP_CIPHER* type = key.size() == 16 ? EVP_aes_128_ecb()
                           : key.size() == 24 ? EVP_aes_192_ecb()
                           : key.size() == 32 ? EVP_aes_256_ecb()
                                              : nullptr;
  if (!type) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Decryption may write up to one block more than the input holds; the spare bytes cover that,
  // and the last resize trims the text to what was written.
  std::string plain(cipher.size() + 32, '\0');
  int len = 0;
  int tail = 0;
  // The chain stops at the first failing step, and the context is freed either way. The final step
  // checks the padding and writes behind the len bytes already there; a cipher text that is not a
  // whole number of blocks fails in it.
  bool ok = EVP_DecryptInit_ex(ctx, type, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                              reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  plain.resize(len + tail);
  return plain;
}

// Cairo calls this once for each piece of the PNG, in order, so appending rebuilds the file in
// memory. The closure is the string pngOf passes in.
cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string pngOf(cairo_surface_t* surface) {
  std::string bytes;
  cairo_surface_write_to_png_stream(surface, appendPng, &bytes);
  return bytes;
}

// A landscape of soft shapes, so that the gap shows but is not trivial to spot by colour.
void paintBackground(cairo_t* cr) {
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, kWidth, kHeight);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.35, 0.6, 0.9);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.2, 0.75, 0.55);
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  // cairo_set_source holds its own reference to the pattern, so this gives back only the one from
  // its creation.
  cairo_pattern_destroy(sky);
  for (int i = 0; i < 14; ++i) {
    cairo_set_source_rgba(cr, randomBetween(20, 100) / 100.0, randomBetween(20, 100) / 100.0,
                          randomBetween(20, 100) / 100.0, 0.6);
    // Centres may lie on the very edge, so some circles are cut off. cairo_fill clears the path,
    // which keeps each circle separate from the next.
    cairo_arc(cr, randomBetween(0, kWidth), randomBetween(0, kHeight), randomBetween(8, 40), 0, 2 * M_PI);
    cairo_fill(cr);
  }
}

void captchaGet(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto& records = context.store<LoginRecords>();
  records.record(req.path, req.body);
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || (*body)["captchaType"].asString() != "blockPuzzle") {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  service::CaptchaChallenge challenge;
  // With these sizes x runs from 57 to 258 and y from 5 to 103. The gap thus stays whole inside
  // the picture, 5 pixels clear of the right and lower edges, and more than a piece's width from
  // the left edge.
  challenge.x = randomBetween(kPiece + 10, kWidth - kPiece - 5);
  challenge.y = randomBetween(5, kHeight - kPiece - 5);
  challenge.secretKey = randomText(16);
  // Kept so that captchaCheck can demand the same value again; a missing member is stored as an
  // empty string.
  challenge.clientUid = (*body)["clientUid"].asString();

  cairo_surface_t* background = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(background);
  paintBackground(cr);
  cairo_surface_t* piece = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPiece, kPiece);
  cairo_t* pc = cairo_create(piece);
  // The negative offset puts the picture's point (x, y) at the piece's corner. This has to come
  // before the gap is darkened below, or the piece would be dark as well.
  cairo_set_source_surface(pc, background, -challenge.x, -challenge.y);
  cairo_paint(pc);
  cairo_set_source_rgba(pc, 1, 1, 1, 0.9);
  cairo_set_line_width(pc, 2);
  cairo_rectangle(pc, 1, 1, kPiece - 2, kPiece - 2);
  cairo_stroke(pc);
  cairo_destroy(pc);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
  cairo_rectangle(cr, challenge.x, challenge.y, kPiece, kPiece);
  cairo_fill(cr);
  cairo_destroy(cr);

  Json::Value repData(Json::objectValue);
  // The background carries a data URI prefix while the piece is bare base64, so a client has to
  // treat the two fields differently.
  repData["originalImageBase64"] = "data:image/png;base64," + base64(pngOf(background));
  repData["jigsawImageBase64"] = base64(pngOf(piece));
  cairo_surface_destroy(background);
  cairo_surface_destroy(piece);
  const std::string token = randomText(32);
  repData["token"] = token;
  repData["secretKey"] = challenge.secretKey;
  // The client is told y but not x, which stays in the stored challenge.
  repData["pointY"] = challenge.y;
  {
    // Drawing and encoding are finished by now, so other requests wait only for the insertion.
    std::lock_guard<std::mutex> guard(records.lock);
    records.challenges[token] = challenge;
  }
  Json::Value data(Json::objectValue);
  data["repCode"] = "0000";
  data["repMsg"] = Json::Value();
  data["repData"] = repData;
  service::sendOk(res, data);
}

void captchaCheck(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto& records = context.store<LoginRecords>();
  records.record(req.path, req.body);
  auto body = service::parseBody(req);
  if (!body || !body->isObject()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  Json::Value data(Json::objectValue);
  // Held to the end of the handler, so finding, erasing and issuing form one step and two answers
  // sent at once cannot both find the same challenge.
  std::lock_guard<std::mutex> guard(records.lock);
  auto found = records.challenges.find((*body)["token"].asString());
  if (found == records.challenges.end()) {
    data["repCode"] = "6110";
    data["repMsg"] = "验证码已失效，请重新获取";
    service::sendOk(res, data);
    return;
  }
  // Copied because the erase destroys the entry that found points to. A wrong answer uses the
  // challenge up too, so the client must fetch a new one.
  const service::CaptchaChallenge challenge = found->second;
  records.challenges.erase(found);  // one answer per challenge
  std::optional<std::string> point;
  if (auto cipher = unbase64((*body)["pointJson"].asString())) point = aesEcbDecrypt(*cipher, challenge.secretKey);
  Json::Value answer;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // The order matters: point is tested before it is read, and the answer must be an object before
  // a member is looked up in it. Bad base64, a failed decryption and bad JSON all end as the same
  // refusal below.
  const bool parsed = point && reader->parse(point->data(), point->data() + point->size(), &answer, &errors) &&
                      answer.isObject() && answer["x"].isNumeric();
  if (!parsed || std::abs(answer["x"].asDouble() - challenge.x) > kTolerance ||
      challenge.clientUid != (*body)["clientUid"].asString()) {
    data["repCode"] = "6111";
    data["repMsg"] = "验证失败";
    service::sendOk(res, data);
    return;
  }
  const std::string captchaToken = randomText(32);
  records.captchaTokens.insert(captchaToken);
  data["repCode"] = "0000";
  data["repData"]["captchaToken"] = captchaToken;
  data["repData"]["token"] = (*body)["token"].asString();
  service::sendOk(res, data);
}

void captchaAnswer(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto& records = context.store<LoginRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  auto found = records.challenges.find(req.get_param_value("token"));
  // Once captchaCheck has seen a token its challenge is gone, and asking for it here ends in this
  // refusal.
  if (found == records.challenges.end()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "没有这个挑战");
    return;
  }
  Json::Value data(Json::objectValue);
  data["x"] = found->second.x;
  data["y"] = found->second.y;
  service::sendOk(res, data);
}

void registerCaptchaRoutes(service::Routes& routes) {
  routes.post(service::api("/captcha/get"), captchaGet);
  routes.post(service::api("/captcha/check"), captchaCheck);
  routes.get("/_test/captcha/answer", captchaAnswer);
}

const service::RouteModule kCaptchaRoutes("captcha", &registerCaptchaRoutes);

}  // namespace

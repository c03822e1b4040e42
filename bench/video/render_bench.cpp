// The phone-window renderer at full size: a 1080 x 1920 frame uploaded and presented by
// D3dRenderer (on a shared device and on its own device) into a real window, against the same
// upload and present made with bare EGL/GL calls on a window of the same size; target <= 1.05.
// The ratios come from rounds in which the five take turns (see compareInRounds): the last two
// are the renderers' copy of the frame into their locked texture, which the bare calls do not
// make, alone and followed by the bare upload (from the copy) and present, so that what the copy
// costs, its pass over the memory and the cache it takes from the rest, is measured beside them.
// The cases of the table, a bare texture upload alone among them, are measured one after the
// other. Needs a display (Xvfb will do).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/gfx/gfx_engine.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/kit/window.h"
#include "video/d3d_renderer.h"

// Last: the X headers (which EGL brings too) define names (None) that the project's headers use.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <X11/Xlib.h>

namespace {

constexpr int kFrameWidth = 1080, kFrameHeight = 1920;
constexpr int kWindowWidth = 540, kWindowHeight = 960;

class Frame : public vecommon::VeVideoFrame {
 public:
  Frame() : pixels_(static_cast<std::size_t>(kFrameWidth) * kFrameHeight * 4) { touch(); }
  std::int64_t timestampUs() const override { return 0; }
  int width() const override { return kFrameWidth; }
  int height() const override { return kFrameHeight; }
  int rotation() const override { return 0; }
  const std::uint8_t* data(int) const override { return pixels_.data(); }
  int stride(int) const override { return kFrameWidth * 4; }
  // A new picture each time, as a stream brings.
  void touch() {
    ++tick_;
    for (std::size_t i = 0; i < pixels_.size(); i += 4096) pixels_[i] = static_cast<std::uint8_t>(tick_ + i);
  }
  std::vector<std::uint8_t>& pixels() { return pixels_; }

 private:
  std::vector<std::uint8_t> pixels_;
  int tick_ = 0;
};

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

struct Stage {
  std::unique_ptr<ui::Window> window;
  HWND hwnd = nullptr;
};
Stage* stage = nullptr;

// The windows of the round comparison stand side by side, so that none covers another's picture.
constexpr int kWindowGap = 20;

Stage makeStage(int left) {
  Stage s;
  s.window = std::make_unique<ui::Window>();
  s.hwnd = s.window->Create(nullptr, L"render bench", WS_POPUP, 0,
                            ui::UiRect(left, 0, left + kWindowWidth, kWindowHeight));
  s.window->ShowWindow();
  pump();
  return s;
}

template <typename Body>
void timed(benchmark::State& state, Body body) {
  body();  // warm up: devices, surfaces and textures are made
  for (auto _ : state) body();
  pump();
}

void rendererCase(benchmark::State& state, int mode) {
  SharedD3d9ExPool::setConfiguredDeviceLimit(mode == D3dRenderer::kModeShared ? 2 : 0);
  D3dRenderer renderer(stage->hwnd, nullptr, mode, D3dRenderer::kGroupVolcano);
  Frame frame;
  timed(state, [&] {
    frame.touch();
    renderer.onFrame(&frame);
  });
}

void BM_D3dRendererShared(benchmark::State& state) { rendererCase(state, D3dRenderer::kModeShared); }
void BM_D3dRendererOwnDevice(benchmark::State& state) { rendererCase(state, D3dRenderer::kModePerWindow); }

// The same work with bare calls: one context, one window surface (interval 0), a BGRA picture
// uploaded into an RGBA texture and drawn letterboxed.
class BareGl {
 public:
  BareGl() {
    x_ = XOpenDisplay(nullptr);
    window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 2 * (kWindowWidth + kWindowGap), 0, kWindowWidth,
                                  kWindowHeight, 0, 0, 0);
    XMapWindow(x_, window_);
    XSync(x_, False);
    display_ = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x_, nullptr);
    eglInitialize(display_, nullptr, nullptr);
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint attrs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                            EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    eglChooseConfig(display_, attrs, &config, 1, &count);
    const EGLint contextAttrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttrs);
    surface_ = eglCreatePlatformWindowSurface(display_, config, &window_, nullptr);
    eglMakeCurrent(display_, surface_, surface_, context_);
    eglSwapInterval(display_, 0);
    const char* vs =
        "attribute vec2 p; attribute vec2 t; varying vec2 v; void main() { v = t; gl_Position = vec4(p, 0.0, 1.0); }";
    const char* fs =
        "precision mediump float; varying vec2 v; uniform sampler2D s;"
        "void main() { gl_FragColor = vec4(texture2D(s, v).bgr, 1.0); }";
    program_ = glCreateProgram();
    for (auto [kind, source] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
      GLuint shader = glCreateShader(kind);
      glShaderSource(shader, 1, &source, nullptr);
      glCompileShader(shader);
      glAttachShader(program_, shader);
    }
    glBindAttribLocation(program_, 0, "p");
    glBindAttribLocation(program_, 1, "t");
    glLinkProgram(program_);
    glUseProgram(program_);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kFrameWidth, kFrameHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  ~BareGl() {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(display_, surface_);
    eglDestroyContext(display_, context_);
    eglTerminate(display_);
    XDestroyWindow(x_, window_);
    XCloseDisplay(x_);
  }
  void upload(const std::vector<std::uint8_t>& pixels) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kFrameWidth, kFrameHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  }
  void present() {
    glViewport(0, 0, kWindowWidth, kWindowHeight);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    static const GLfloat positions[] = {-1, -1, -1, 1, 1, -1, 1, 1};
    static const GLfloat coords[] = {0, 1, 0, 0, 1, 1, 1, 0};
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, positions);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, coords);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    eglSwapBuffers(display_, surface_);
  }

 private:
  Display* x_ = nullptr;
  Window window_ = 0;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
  GLuint program_ = 0, texture_ = 0;
};

// One for the whole run: the benchmark library calls each case several times, and a display
// connection closed and opened again can come back at the same address, where EGL finds the display
// it made for the closed one.
std::unique_ptr<BareGl> bareContext;
BareGl& bareGl() {
  if (!bareContext) bareContext = std::make_unique<BareGl>();
  return *bareContext;
}

void BM_BareGlUploadAndPresent(benchmark::State& state) {
  BareGl& gl = bareGl();
  Frame frame;
  timed(state, [&] {
    frame.touch();
    gl.upload(frame.pixels());
    gl.present();
  });
}

void BM_BareGlUploadOnly(benchmark::State& state) {
  BareGl& gl = bareGl();
  Frame frame;
  timed(state, [&] {
    frame.touch();
    gl.upload(frame.pixels());
    glFinish();
  });
}

// A machine whose load changes during the run would favour whichever case ran in its quiet
// minutes: here the shared renderer, the own-device renderer and the bare calls take turns, a
// few frames each, round after round, and each one's median round counts. Wall time and the
// CPU time of the whole process (the GL threads rasterise) are both given.
constexpr int kRounds = 21, kRoundFrames = 25;

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

struct Contender {
  const char* name;
  const char* note;
  std::function<void()> frame;
  std::vector<double> wallMs, cpuMs;
};

void compareInRounds() {
  SharedD3d9ExPool::setConfiguredDeviceLimit(2);
  Stage ownStage = makeStage(kWindowWidth + kWindowGap);
  Frame frame;
  {
    D3dRenderer shared(stage->hwnd, nullptr, D3dRenderer::kModeShared, D3dRenderer::kGroupVolcano);
    D3dRenderer own(ownStage.hwnd, nullptr, D3dRenderer::kModePerWindow, D3dRenderer::kGroupVolcano);
    BareGl& gl = bareGl();
    std::vector<std::uint8_t> locked(frame.pixels().size());
    std::vector<Contender> contenders;
    contenders.push_back({"shared device", "; target <= 1.05 x bare", [&] { shared.onFrame(&frame); }, {}, {}});
    contenders.push_back({"own device", "; target <= 1.05 x bare", [&] { own.onFrame(&frame); }, {}, {}});
    contenders.push_back({"bare EGL/GL", "", [&] {
                            gl.upload(frame.pixels());
                            gl.present();
                          }, {}, {}});
    contenders.push_back({"locked copy", "; the renderers' own copy", [&] {
                            std::memcpy(locked.data(), frame.pixels().data(), locked.size());
                            benchmark::DoNotOptimize(locked.data());
                          }, {}, {}});
    contenders.push_back({"bare with copy", "; the bare calls with that copy", [&] {
                            std::memcpy(locked.data(), frame.pixels().data(), locked.size());
                            gl.upload(locked);
                            gl.present();
                          }, {}, {}});
    for (Contender& c : contenders) c.frame();  // warm up: devices, surfaces and textures are made
    for (int round = 0; round < kRounds; ++round) {
      for (Contender& c : contenders) {
        const auto wall = std::chrono::steady_clock::now();
        const double cpu = processCpuSeconds();
        for (int i = 0; i < kRoundFrames; ++i) {
          frame.touch();
          c.frame();
        }
        c.wallMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count() /
                           kRoundFrames);
        c.cpuMs.push_back((processCpuSeconds() - cpu) * 1e3 / kRoundFrames);
      }
      pump();
    }
    const double bareWall = median(contenders[2].wallMs), bareCpu = median(contenders[2].cpuMs);
    std::printf("In turns, %d rounds of %d frames, medians:\n", kRounds, kRoundFrames);
    for (const Contender& c : contenders) {
      const double wall = median(c.wallMs), cpu = median(c.cpuMs);
      std::printf("  %-14s %6.2f ms wall (%.3f x bare), %6.2f ms CPU (%.3f x bare) a frame%s\n", c.name, wall,
                  bareWall > 0 ? wall / bareWall : 0.0, cpu, bareCpu > 0 ? cpu / bareCpu : 0.0, c.note);
    }
  }
  pump();
}

BENCHMARK(BM_D3dRendererShared)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_D3dRendererOwnDevice)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_BareGlUploadAndPresent)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_BareGlUploadOnly)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  if (!ui::UseGtkBackend()) {
    std::fprintf(stderr, "render_bench needs a display (run it under xvfb-run)\n");
    return 1;
  }
  auto loop = std::make_unique<nbase::UIMessageLoop>();
  nbase::RegisterThread(0);
  gfx::useEngine(gfx::Engine::gl);
  Stage s = makeStage(0);
  stage = &s;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  compareInRounds();
  bareContext.reset();
  SharedD3d9ExPool::instance().shutdown();
  s.window.reset();
  return 0;
}

// The phone-window renderer at full size: a 1080 x 1920 frame uploaded and presented by
// D3dRenderer (on a shared device and on its own device) into a real window, against the same
// upload and present made with bare EGL/GL calls on a window of the same size; target <= 1.2.
// The ratio to a bare texture upload alone is printed too. Needs a display (Xvfb will do).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <map>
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

std::map<std::string, double> nanosPerFrame;

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

struct Stage {
  std::unique_ptr<ui::Window> window;
  HWND hwnd = nullptr;
};
Stage* stage = nullptr;

template <typename Body>
void timed(benchmark::State& state, const std::string& name, Body body) {
  body();  // warm up: devices, surfaces and textures are made
  const auto start = std::chrono::steady_clock::now();
  std::int64_t frames = 0;
  for (auto _ : state) {
    body();
    ++frames;
  }
  const auto spent = std::chrono::steady_clock::now() - start;
  nanosPerFrame[name] = std::chrono::duration<double, std::nano>(spent).count() / std::max<std::int64_t>(frames, 1);
  pump();
}

void rendererCase(benchmark::State& state, int mode) {
  SharedD3d9ExPool::setConfiguredDeviceLimit(mode == D3dRenderer::kModeShared ? 2 : 0);
  D3dRenderer renderer(stage->hwnd, nullptr, mode, D3dRenderer::kGroupVolcano);
  Frame frame;
  timed(state, mode == D3dRenderer::kModeShared ? "shared" : "own", [&] {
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
    window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, kWindowWidth, kWindowHeight, 0, 0, 0);
    XMapWindow(x_, window_);
    XSync(x_, False);
    display_ = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(x_));
    eglInitialize(display_, nullptr, nullptr);
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint attrs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                            EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    eglChooseConfig(display_, attrs, &config, 1, &count);
    const EGLint contextAttrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttrs);
    surface_ = eglCreateWindowSurface(display_, config, window_, nullptr);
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

void BM_BareGlUploadAndPresent(benchmark::State& state) {
  BareGl gl;
  Frame frame;
  timed(state, "bare", [&] {
    frame.touch();
    gl.upload(frame.pixels());
    gl.present();
  });
}

void BM_BareGlUploadOnly(benchmark::State& state) {
  BareGl gl;
  Frame frame;
  timed(state, "upload", [&] {
    frame.touch();
    gl.upload(frame.pixels());
    glFinish();
  });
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
  Stage s;
  s.window = std::make_unique<ui::Window>();
  s.hwnd = s.window->Create(nullptr, L"render bench", WS_POPUP, 0,
                            ui::UiRect(0, 0, kWindowWidth, kWindowHeight));
  s.window->ShowWindow();
  pump();
  stage = &s;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double bare = nanosPerFrame["bare"], upload = nanosPerFrame["upload"];
  for (const char* mode : {"shared", "own"}) {
    const double mine = nanosPerFrame[mode];
    std::printf("D3dRenderer %s device: %.2f ms a frame; %.2f x bare EGL/GL upload and present (target <= 1.2), "
                "%.2f x a bare texture upload\n",
                mode, mine / 1e6, bare > 0 ? mine / bare : 0.0, upload > 0 ? mine / upload : 0.0);
  }
  SharedD3d9ExPool::instance().shutdown();
  s.window.reset();
  return 0;
}

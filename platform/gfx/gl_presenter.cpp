// Scenes drawn with OpenGL ES 2 through EGL on Mesa: one context per device, current for its whole
// life on the device's own GL thread, which carries out every Present. A window with an X window gets an X child window of ours over its client
// area (so the kit's own painting never covers the picture) and one EGL window surface on it,
// swapped with interval 0; a window without one is drawn into a framebuffer object and read
// back for the tests. The X connection is our own: frames come on the vendors' threads.
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "platform/gfx/gl_library.h"
#include "platform/gfx/gl_thread.h"
#include "platform/gfx/scene.h"
#include "platform/kit/window_handles.h"
#include "platform/win/window_calls.h"

namespace gfx {
namespace {

// The process's EGL display over its own X connection (or surfaceless without a display).
struct EglDisplay {
  Display* x = nullptr;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig windowConfig = nullptr;
  EGLConfig anyConfig = nullptr;
  std::mutex xLock;  // calls on our X connection
  bool ok = false;
};

int (*previousXErrorHandler)(Display*, XErrorEvent*) = nullptr;
Display* ourX = nullptr;

// A child window whose parent went away first makes the X server answer with an error: on our
// connection that is expected and ignored; other connections keep their handler.
int onXError(Display* display, XErrorEvent* event) {
  if (display == ourX) return 0;
  return previousXErrorHandler ? previousXErrorHandler(display, event) : 0;
}

// Our X connection, or null without a display. Lives as long as the process.
Display* xConnection() {
  static Display* const x = [] {
    Display* opened = XOpenDisplay(nullptr);
    if (opened) {
      ourX = opened;
      previousXErrorHandler = XSetErrorHandler(onXError);
    }
    return opened;
  }();
  return x;
}

EglDisplay& egl() {
  // Lives as long as the process: devices may be released during its exit.
  static EglDisplay* d = [] {
    auto* made = new EglDisplay;
    EglDisplay& e = *made;
    // Without the libraries every device is refused, as where EGL has no display.
    if (!Egl() || !Gles()) return made;
    e.x = xConnection();
    if (e.x) {
      e.display = Egl()->eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, e.x, nullptr);
    } else {
      e.display = Egl()->eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (e.display == EGL_NO_DISPLAY || !Egl()->eglInitialize(e.display, nullptr, nullptr)) return made;
    Egl()->eglBindAPI(EGL_OPENGL_ES_API);
    EGLint count = 0;
    const EGLint windowAttrs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                  EGL_BLUE_SIZE, 8, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    // Windows and pbuffers from one config: a context drawing offscreen falls back on a pbuffer
    // where it cannot be made current without a surface.
    EGLint bothAttrs[std::size(windowAttrs)];
    std::copy(std::begin(windowAttrs), std::end(windowAttrs), bothAttrs);
    bothAttrs[1] = EGL_WINDOW_BIT | EGL_PBUFFER_BIT;
    if (e.x && (!Egl()->eglChooseConfig(e.display, bothAttrs, &e.windowConfig, 1, &count) || count < 1)) {
      Egl()->eglChooseConfig(e.display, windowAttrs, &e.windowConfig, 1, &count);
    }
    if (count < 1) e.windowConfig = nullptr;
    const EGLint anyAttrs[] = {EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_RENDERABLE_TYPE,
                               EGL_OPENGL_ES2_BIT, EGL_NONE};
    count = 0;
    Egl()->eglChooseConfig(e.display, anyAttrs, &e.anyConfig, 1, &count);
    e.ok = count > 0 || e.windowConfig;
    if (!e.anyConfig) e.anyConfig = e.windowConfig;
    return made;
  }();
  return *d;
}

const char* kVertexShader =
    "attribute vec2 position;\n"
    "attribute vec2 coord;\n"
    "varying vec2 texCoord;\n"
    "void main() { texCoord = coord; gl_Position = vec4(position, 0.0, 1.0); }\n";
// Texels went up as B,G,R,A bytes into an RGBA texture: the colour is read back turned round.
const char* kFragmentShader =
    "precision mediump float;\n"
    "varying vec2 texCoord;\n"
    "uniform sampler2D picture;\n"
    "void main() { gl_FragColor = vec4(texture2D(picture, texCoord).bgr, 1.0); }\n";

GLuint compile(GLenum kind, const char* source) {
  GLuint shader = Gles()->glCreateShader(kind);
  Gles()->glShaderSource(shader, 1, &source, nullptr);
  Gles()->glCompileShader(shader);
  GLint ok = 0;
  Gles()->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    Gles()->glDeleteShader(shader);
    return 0;
  }
  return shader;
}

class GlPresenter : public Presenter {
 public:
  GlPresenter(EGLContext context, EGLConfig config) : context_(context), config_(config) {}

  ~GlPresenter() override {
    thread_.run([this] {
      EglDisplay& e = egl();
      if (Egl()->eglMakeCurrent(e.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
        for (auto& [id, t] : textures_) Gles()->glDeleteTextures(1, &t.name);
        for (auto& [hwnd, w] : windows_) dropTarget(w);
        if (program_) Gles()->glDeleteProgram(program_);
      }
      release();
      for (auto& [hwnd, w] : windows_) dropWindow(w);
      if (pbuffer_ != EGL_NO_SURFACE) Egl()->eglDestroySurface(e.display, pbuffer_);
      Egl()->eglDestroyContext(e.display, context_);
    });
  }

  HRESULT present(HWND window, const Scene& scene) override {
    HRESULT hr = D3D_OK;
    thread_.run([&] { hr = presentHere(window, scene); });
    return hr;
  }

  void releaseWindow(HWND window) override {
    thread_.run([&] { releaseWindowHere(window); });
  }

 private:
  // One window's drawing target: our X child window and its surface, or a framebuffer object.
  struct Target {
    Window child = 0;
    unsigned long parent = 0;
    EGLSurface surface = EGL_NO_SURFACE;
    int width = 0, height = 0;
    bool intervalSet = false;
    GLuint framebuffer = 0, renderbuffer = 0;
    int fbWidth = 0, fbHeight = 0;
  };
  struct GlTexture {
    GLuint name = 0;
    std::uint64_t version = 0;
    int width = 0, height = 0;
    std::weak_ptr<TextureStore> store;
  };

  // The rest runs on the GL thread.

  // The context stays current with the surface of the window drawn last; only a Present into
  // another window binds it again.
  bool bind(EGLSurface surface) {
    if (bound_ && surface == boundSurface_) return true;
    if (!Egl()->eglMakeCurrent(egl().display, surface, surface, context_)) return false;
    bound_ = true;
    boundSurface_ = surface;
    return true;
  }

  void release() {
    Egl()->eglMakeCurrent(egl().display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    bound_ = false;
    boundSurface_ = EGL_NO_SURFACE;
  }

  HRESULT presentHere(HWND window, const Scene& scene) {
    RECT rc;
    if (!win::GetClientRect(window, &rc)) return D3D_OK;
    const int width = std::max(1, static_cast<int>(rc.right)), height = std::max(1, static_cast<int>(rc.bottom));
    ui::WindowHandleState state;
    const bool onScreen = ui::ReadWindowHandle(window, &state) && state.nativeId && egl().x && egl().windowConfig;
    EglDisplay& e = egl();
    Target& target = windows_[window];
    if (onScreen && !prepareWindow(target, state.nativeId, width, height)) return E_FAIL;
    // Offscreen drawing needs no surface where the context can be current without one.
    EGLSurface surface = onScreen ? target.surface : offscreenSurface_;
    if (!bind(surface)) {
      if (Egl()->eglGetError() == EGL_CONTEXT_LOST) return D3DERR_DEVICELOST;
      if (onScreen || !bindPbuffer()) return E_FAIL;
    }
    HRESULT hr = draw(target, onScreen, scene, width, height);
    if (SUCCEEDED(hr) && onScreen) {
      if (!target.intervalSet) target.intervalSet = Egl()->eglSwapInterval(e.display, 0);
      if (!Egl()->eglSwapBuffers(e.display, surface)) hr = Egl()->eglGetError() == EGL_CONTEXT_LOST ? D3DERR_DEVICELOST : E_FAIL;
    } else if (SUCCEEDED(hr)) {
      readBack(window, width, height);
    }
    return hr;
  }

  bool bindPbuffer() {
    EglDisplay& e = egl();
    if (pbuffer_ == EGL_NO_SURFACE) {
      const EGLint attrs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      pbuffer_ = Egl()->eglCreatePbufferSurface(e.display, config_, attrs);
    }
    if (pbuffer_ == EGL_NO_SURFACE || !bind(pbuffer_)) return false;
    offscreenSurface_ = pbuffer_;
    return true;
  }

  void releaseWindowHere(HWND window) {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    // The window's surface goes: the context must not keep it bound.
    if (bind(offscreenSurface_)) dropTarget(it->second);
    if (it->second.surface == boundSurface_) release();
    dropWindow(it->second);
    windows_.erase(it);
  }

  bool prepareWindow(Target& t, unsigned long parent, int width, int height) {
    EglDisplay& e = egl();
    std::lock_guard<std::mutex> hold(e.xLock);
    if (t.child && t.parent != parent) dropWindow(t);
    if (!t.child) {
      // The parent is the kit's, which may destroy it on its own connection at any moment (the
      // window closing or rebuilding its picture area), and the driver crashes making a surface
      // for a window that went: the server stands still for other connections meanwhile.
      XGrabServer(e.x);
      XWindowAttributes attributes;
      if (XGetWindowAttributes(e.x, parent, &attributes)) {
        t.child = XCreateSimpleWindow(e.x, parent, 0, 0, width, height, 0, 0, BlackPixel(e.x, DefaultScreen(e.x)));
      }
      if (t.child) {
        XMapWindow(e.x, t.child);
        t.surface = Egl()->eglCreatePlatformWindowSurface(e.display, e.windowConfig, &t.child, nullptr);
      }
      XUngrabServer(e.x);
      XSync(e.x, False);
      if (!t.child) return false;
      t.parent = parent;
      t.width = width;
      t.height = height;
      t.intervalSet = false;
      if (t.surface == EGL_NO_SURFACE) return false;
    } else if (t.width != width || t.height != height) {
      XResizeWindow(e.x, t.child, width, height);
      XSync(e.x, False);
      t.width = width;
      t.height = height;
    }
    return true;
  }

  void dropWindow(Target& t) {
    EglDisplay& e = egl();
    if (t.surface != EGL_NO_SURFACE) Egl()->eglDestroySurface(e.display, t.surface);
    t.surface = EGL_NO_SURFACE;
    if (t.child) {
      std::lock_guard<std::mutex> hold(e.xLock);
      XDestroyWindow(e.x, t.child);
      XSync(e.x, False);
    }
    t.child = 0;
  }

  // With the context current.
  void dropTarget(Target& t) {
    if (t.framebuffer) Gles()->glDeleteFramebuffers(1, &t.framebuffer);
    if (t.renderbuffer) Gles()->glDeleteRenderbuffers(1, &t.renderbuffer);
    t.framebuffer = t.renderbuffer = 0;
  }

  bool ensureProgram() {
    if (program_) return true;
    GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader), fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    if (!vs || !fs) return false;
    program_ = Gles()->glCreateProgram();
    Gles()->glAttachShader(program_, vs);
    Gles()->glAttachShader(program_, fs);
    Gles()->glBindAttribLocation(program_, 0, "position");
    Gles()->glBindAttribLocation(program_, 1, "coord");
    Gles()->glLinkProgram(program_);
    Gles()->glDeleteShader(vs);
    Gles()->glDeleteShader(fs);
    GLint ok = 0;
    Gles()->glGetProgramiv(program_, GL_LINK_STATUS, &ok);
    if (!ok) {
      Gles()->glDeleteProgram(program_);
      program_ = 0;
      return false;
    }
    Gles()->glUseProgram(program_);
    Gles()->glUniform1i(Gles()->glGetUniformLocation(program_, "picture"), 0);
    return true;
  }

  bool ensureFramebuffer(Target& t, int width, int height) {
    if (t.framebuffer && t.fbWidth == width && t.fbHeight == height) {
      Gles()->glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
      return true;
    }
    dropTarget(t);
    Gles()->glGenFramebuffers(1, &t.framebuffer);
    Gles()->glGenRenderbuffers(1, &t.renderbuffer);
    Gles()->glBindRenderbuffer(GL_RENDERBUFFER, t.renderbuffer);
    Gles()->glRenderbufferStorage(GL_RENDERBUFFER, GL_RGB565, width, height);
    Gles()->glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    Gles()->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.renderbuffer);
    t.fbWidth = width;
    t.fbHeight = height;
    return Gles()->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }

  // Uploads the texture when its pixels changed since the last upload; returns its name.
  GLuint upload(const std::shared_ptr<TextureStore>& store) {
    GlTexture& t = textures_[store->id];
    if (!t.name) {
      Gles()->glGenTextures(1, &t.name);
      Gles()->glBindTexture(GL_TEXTURE_2D, t.name);
      Gles()->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      Gles()->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      Gles()->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      Gles()->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      t.store = store;
      t.version = ~store->version;
    }
    Gles()->glBindTexture(GL_TEXTURE_2D, t.name);
    if (t.version != store->version) {
      Gles()->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      if (t.width != store->width || t.height != store->height) {
        Gles()->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, store->width, store->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     store->bits.data());
        t.width = store->width;
        t.height = store->height;
      } else {
        Gles()->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, store->width, store->height, GL_RGBA, GL_UNSIGNED_BYTE,
                        store->bits.data());
      }
      t.version = store->version;
    }
    return t.name;
  }

  void forgetDeadTextures() {
    for (auto it = textures_.begin(); it != textures_.end();) {
      if (it->second.store.expired()) {
        Gles()->glDeleteTextures(1, &it->second.name);
        it = textures_.erase(it);
      } else {
        ++it;
      }
    }
  }

  HRESULT draw(Target& target, bool onScreen, const Scene& scene, int width, int height) {
    if (!ensureProgram()) return E_FAIL;
    if (onScreen) {
      Gles()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    } else if (!ensureFramebuffer(target, width, height)) {
      return E_FAIL;
    }
    forgetDeadTextures();
    Gles()->glDisable(GL_SCISSOR_TEST);
    Gles()->glViewport(0, 0, width, height);
    Gles()->glClearColor(0, 0, 0, 1);
    Gles()->glClear(GL_COLOR_BUFFER_BIT);
    const double sx = scene.width > 0 ? static_cast<double>(width) / scene.width : 1.0;
    const double sy = scene.height > 0 ? static_cast<double>(height) / scene.height : 1.0;
    // Black clears before anything is drawn repeat the clear above: a renderer clears its
    // viewport each frame, and at full size that is one more pass over the picture's pixels.
    bool blank = true;
    for (const SceneOp& op : scene.ops) {
      if (op.clear && blank && (op.colour & 0xFFFFFF) == 0) continue;
      blank = false;
      const int x0 = static_cast<int>(std::lround(op.viewport.X * sx));
      const int y0 = static_cast<int>(std::lround(op.viewport.Y * sy));
      const int w = static_cast<int>(std::lround((op.viewport.X + op.viewport.Width) * sx)) - x0;
      const int h = static_cast<int>(std::lround((op.viewport.Y + op.viewport.Height) * sy)) - y0;
      if (w <= 0 || h <= 0) continue;
      const int glY = height - (y0 + h);  // GL counts rows from the bottom
      if (op.clear) {
        Gles()->glEnable(GL_SCISSOR_TEST);
        Gles()->glScissor(x0, glY, w, h);
        Gles()->glClearColor(((op.colour >> 16) & 0xFF) / 255.f, ((op.colour >> 8) & 0xFF) / 255.f,
                     (op.colour & 0xFF) / 255.f, 1);
        Gles()->glClear(GL_COLOR_BUFFER_BIT);
        Gles()->glDisable(GL_SCISSOR_TEST);
        continue;
      }
      if (!op.texture) continue;
      Gles()->glViewport(x0, glY, w, h);
      Gles()->glActiveTexture(GL_TEXTURE0);
      upload(op.texture);
      GLfloat positions[8], coords[8];
      for (int i = 0; i < 4; ++i) {
        positions[i * 2] = op.quad[i].x;
        positions[i * 2 + 1] = op.quad[i].y;
        coords[i * 2] = op.quad[i].u;
        coords[i * 2 + 1] = op.quad[i].v;
      }
      Gles()->glBindBuffer(GL_ARRAY_BUFFER, 0);
      Gles()->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, positions);
      Gles()->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, coords);
      Gles()->glEnableVertexAttribArray(0);
      Gles()->glEnableVertexAttribArray(1);
      Gles()->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    return Gles()->glGetError() == GL_OUT_OF_MEMORY ? E_OUTOFMEMORY : D3D_OK;
  }

  // Runs at every Present into a window without an X window. The driver hands the rows over in
  // B,G,R,A order where it can, so that only the turn to top row first is left: copies of whole
  // rows, where a loop over each byte costs the race detector's check on every byte of every frame.
  // The target has no alpha: the driver reads it as opaque.
  void readBack(HWND window, int width, int height) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    readPixels_.resize(rowBytes * height);
    if (readsBgra_ < 0) {
      const auto* extensions = reinterpret_cast<const char*>(Gles()->glGetString(GL_EXTENSIONS));
      readsBgra_ = extensions && std::strstr(extensions, "GL_EXT_read_format_bgra") ? 1 : 0;
    }
    Gles()->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    Gles()->glReadPixels(0, 0, width, height, readsBgra_ ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE, readPixels_.data());
    // Filled row by row into the buffer of the picture it replaces, not zeroed first: under the
    // race detector zeroing is a check per byte too, and a fresh buffer's pages fault in anew.
    std::vector<std::uint8_t> bgra = std::move(spareImage_);
    bgra.clear();
    bgra.reserve(readPixels_.size());
    for (int y = height - 1; y >= 0; --y) {
      const auto row = readPixels_.begin() + static_cast<std::ptrdiff_t>(rowBytes * y);
      bgra.insert(bgra.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
    }
    if (!readsBgra_) {
      for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    }
    spareImage_ = storePresentedImage(window, width, height, std::move(bgra));
  }

  EGLContext context_;
  EGLConfig config_;
  EGLSurface pbuffer_ = EGL_NO_SURFACE;
  EGLSurface offscreenSurface_ = EGL_NO_SURFACE;  // the pbuffer once binding without a surface failed
  bool bound_ = false;
  EGLSurface boundSurface_ = EGL_NO_SURFACE;
  GLuint program_ = 0;
  int readsBgra_ = -1;  // whether the driver reads pixels back as B,G,R,A; -1 until asked
  std::vector<std::uint8_t> readPixels_;  // the rows as read, bottom row first
  std::vector<std::uint8_t> spareImage_;  // the buffer of the picture the last one replaced
  std::unordered_map<HWND, Target> windows_;
  std::unordered_map<std::uint64_t, GlTexture> textures_;
  // Last: it ends before the members its jobs use.
  GlThread thread_;
};

}  // namespace

void connectDisplay() { xConnection(); }

std::unique_ptr<Presenter> makeGlPresenter() {
  EglDisplay& e = egl();
  if (!e.ok) return nullptr;
  const EGLint attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLConfig config = e.windowConfig ? e.windowConfig : e.anyConfig;
  EGLContext context = Egl()->eglCreateContext(e.display, config, EGL_NO_CONTEXT, attrs);
  if (context == EGL_NO_CONTEXT) return nullptr;
  return std::make_unique<GlPresenter>(context, config);
}

}  // namespace gfx

#pragma once
// EGL and OpenGL ES 2, opened by the first phone window's device (see
// platform/base/shared_library.h): linked, they and the GL dispatch library were loaded and bound
// at every start before main, though only the phone windows draw with them. The headers still
// describe every type, only the binding waits; members keep the calls' own names.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

// Every call the program makes, by library.
#define KAVO_EGL_FUNCTIONS(X)       \
  X(eglBindAPI)                     \
  X(eglChooseConfig)                \
  X(eglCreateContext)               \
  X(eglCreatePbufferSurface)        \
  X(eglCreatePlatformWindowSurface) \
  X(eglDestroyContext)              \
  X(eglDestroySurface)              \
  X(eglGetError)                    \
  X(eglGetPlatformDisplay)          \
  X(eglInitialize)                  \
  X(eglMakeCurrent)                 \
  X(eglSwapBuffers)                 \
  X(eglSwapInterval)

#define KAVO_GLES_FUNCTIONS(X) \
  X(glActiveTexture)           \
  X(glAttachShader)            \
  X(glBindAttribLocation)      \
  X(glBindBuffer)              \
  X(glBindFramebuffer)         \
  X(glBindRenderbuffer)        \
  X(glBindTexture)             \
  X(glCheckFramebufferStatus)  \
  X(glClear)                   \
  X(glClearColor)              \
  X(glCompileShader)           \
  X(glCreateProgram)           \
  X(glCreateShader)            \
  X(glDeleteFramebuffers)      \
  X(glDeleteProgram)           \
  X(glDeleteRenderbuffers)     \
  X(glDeleteShader)            \
  X(glDeleteTextures)          \
  X(glDisable)                 \
  X(glDrawArrays)              \
  X(glEnable)                  \
  X(glEnableVertexAttribArray) \
  X(glFramebufferRenderbuffer) \
  X(glGenFramebuffers)         \
  X(glGenRenderbuffers)        \
  X(glGenTextures)             \
  X(glGetError)                \
  X(glGetProgramiv)            \
  X(glGetShaderiv)             \
  X(glGetString)               \
  X(glGetUniformLocation)      \
  X(glLinkProgram)             \
  X(glPixelStorei)             \
  X(glReadPixels)              \
  X(glRenderbufferStorage)     \
  X(glScissor)                 \
  X(glShaderSource)            \
  X(glTexImage2D)              \
  X(glTexParameteri)           \
  X(glTexSubImage2D)           \
  X(glUniform1i)               \
  X(glUseProgram)              \
  X(glVertexAttribPointer)     \
  X(glViewport)

namespace gfx {

#define KAVO_GL_POINTER(name) decltype(&::name) name = nullptr;
struct EglFunctions {
  KAVO_EGL_FUNCTIONS(KAVO_GL_POINTER)
};
struct GlesFunctions {
  KAVO_GLES_FUNCTIONS(KAVO_GL_POINTER)
};
#undef KAVO_GL_POINTER

// Each library's calls, opened the first time; nullptr when it cannot be opened here, which is
// logged once. Any thread.
const EglFunctions* Egl();
const GlesFunctions* Gles();

}  // namespace gfx

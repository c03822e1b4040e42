/* Preloaded into the client by the start-up test: every time the process closes a file
   named "launch_state.ini" that it wrote, or renames a file to that name, the file's content is
   appended to $KAVO_STATE_JOURNAL, so the test sees every stage the client wrote, not only the
   last. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char kName[] = "/launch_state.ini";

static void copyToJournal(const char* path, int (*realClose)(int)) {
  const char* journal = getenv("KAVO_STATE_JOURNAL");
  if (journal == NULL) return;
  int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  int out = open(journal, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out >= 0) {
    char buffer[4096];
    ssize_t got;
    while ((got = read(in, buffer, sizeof(buffer))) > 0) {
      if (write(out, buffer, (size_t)got) != got) break;
    }
    ssize_t ignored = write(out, "--\n", 3);
    (void)ignored;
    realClose(out);
  }
  realClose(in);
}

static int (*realClose(void))(int) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
  return real;
}

/* The launch-state path behind fd when it is open for writing, else NULL. */
static const char* writtenStatePath(int fd, char* path, size_t size) {
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, path, size - 1);
  int flags = fcntl(fd, F_GETFL);
  if (length <= (ssize_t)(sizeof(kName) - 1) || flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return NULL;
  path[length] = '\0';
  return strcmp(path + length - (sizeof(kName) - 1), kName) == 0 ? path : NULL;
}

int close(int fd) {
  char path[4096];
  const char* state = writtenStatePath(fd, path, sizeof(path));
  int result = realClose()(fd);
  if (state != NULL) copyToJournal(state, realClose());
  return result;
}

/* Streams close their descriptor inside the C library, out of reach of close() above. */
int fclose(FILE* stream) {
  static int (*real)(FILE*);
  if (real == NULL) real = (int (*)(FILE*))dlsym(RTLD_NEXT, "fclose");
  char path[4096];
  const char* state = writtenStatePath(fileno(stream), path, sizeof(path));
  int result = real(stream);
  if (state != NULL) copyToJournal(state, realClose());
  return result;
}

static int namesState(const char* path) {
  size_t length = strlen(path);
  return length >= sizeof(kName) - 1 && strcmp(path + length - (sizeof(kName) - 1), kName) == 0;
}

/* Files replaced whole are written under a temporary name and renamed into place... */
int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  int result = real(from, to);
  if (result == 0 && namesState(to)) copyToJournal(to, realClose());
  return result;
}

/* ...or swapped with the file they replace. */
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int);
  if (real == NULL) real = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  int result = real(fromDir, from, toDir, to, flags);
  if (result == 0 && toDir == AT_FDCWD && namesState(to)) copyToJournal(to, realClose());
  return result;
}

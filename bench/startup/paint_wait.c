// Starts a program and waits, polling the X server every few milliseconds,
// until a region of the screen shows more than a plain background (the
// first draw of a page puts anti-aliased text there, many shades at once).
// Then prints "PID SECONDS" (the program's process id and the time from
// the start to the first such poll) on one line, flushes, and stays with
// the program until it ends: SIGTERM or SIGINT are passed on to it.
//
//   kv_paint_wait X Y WIDTH HEIGHT SHADES TIMEOUT_S PROGRAM [ARG]...
//
// Exits 0 once the program ends well (exit code 0) after a paint was seen;
// 1 when it ends otherwise, when it ends before painting, when the time-out
// passes (the program is then killed) or when the display can't be opened; 2 on
// a usage error.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kPollMicros = 2000, kMaxShades = 64 };

static pid_t child = -1;

static void pass_on(int sig) {
  if (child > 0) kill(child, sig);
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// The number of distinct pixel values in the image, counted up to
// kMaxShades.
static int shades(XImage* image) {
  unsigned long seen[kMaxShades];
  int n = 0;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      int known = 0;
      for (int i = 0; i < n && !known; ++i) known = seen[i] == p;
      if (known) continue;
      seen[n++] = p;
      if (n == kMaxShades) return n;
    }
  }
  return n;
}

int main(int argc, char** argv) {
  if (argc < 8) {
    fprintf(stderr,
            "usage: kv_paint_wait X Y WIDTH HEIGHT SHADES TIMEOUT_S "
            "PROGRAM [ARG]...\n");
    return 2;
  }
  const int x = atoi(argv[1]), y = atoi(argv[2]);
  const unsigned w = (unsigned)atoi(argv[3]), h = (unsigned)atoi(argv[4]);
  const int wanted = atoi(argv[5]);
  const double timeout = atof(argv[6]);
  if (w == 0 || h == 0 || wanted <= 0 || wanted >= kMaxShades) {
    fprintf(stderr, "kv_paint_wait: bad region or shade count\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "kv_paint_wait: can't open the display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);

  const double start = now();
  child = fork();
  if (child < 0) {
    perror("kv_paint_wait: fork");
    return 1;
  }
  if (child == 0) {
    close(ConnectionNumber(display));
    execvp(argv[7], argv + 7);
    perror("kv_paint_wait: exec");
    _exit(127);
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = pass_on;
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);

  int status = 0;
  for (;;) {
    XImage* image = XGetImage(display, root, x, y, w, h, AllPlanes, ZPixmap);
    const int n = image ? shades(image) : 0;
    if (image) XDestroyImage(image);
    const double t = now();
    if (n > wanted) {
      printf("%d %.4f\n", (int)child, t - start);
      fflush(stdout);
      break;
    }
    if (waitpid(child, &status, WNOHANG) == child) {
      fprintf(stderr, "kv_paint_wait: %s ended before painting (status %d)\n",
              argv[7], status);
      return 1;
    }
    if (t - start > timeout) {
      fprintf(stderr, "kv_paint_wait: no paint within %.1f s\n", timeout);
      kill(child, SIGKILL);
      waitpid(child, NULL, 0);
      return 1;
    }
    usleep(kPollMicros);
  }
  XCloseDisplay(display);
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  fprintf(stderr, "kv_paint_wait: %s ended with status %d\n", argv[7], status);
  return 1;
}

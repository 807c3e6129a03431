/*
 * Drives an X display from the end-to-end tests. It finds a viewable top-level window by its
 * title, covers it with an override-redirect window that takes the focus, and then reads the
 * stacking order and the focused top-level window. It also plays the source side of an XDND drag
 * of a URI list. The constructor opens the display and creates a 1×1 source window that owns the
 * XdndSelection and is named in every message sent. A drag calls drag_enter first, which sets
 * target_, and then drop or drag_leave. drop fills payload_, and await hands it out to the
 * target's selection requests while it waits for the answer.
 */
#include "x_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cstring>
#include <thread>

namespace kv::testing {
namespace {

using Clock = std::chrono::steady_clock;
// Sent in the top byte of XdndEnter's first data word.
constexpr long kXdndVersion = 5;

// Lists the root's direct children in stacking order, bottom first. Returns an empty list if
// XQueryTree fails.
std::vector<Window> root_children(Display* d) {
  Window root, parent, *kids = nullptr;
  unsigned int n = 0;
  std::vector<Window> out;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
    out.assign(kids, kids + n);  // bottom to top
    if (kids) XFree(kids);
  }
  return out;
}

// A window may go between listing it and asking about it, as the tests
// wait for windows to close: that is no error of the test's. Every other
// error is handled as Xlib would.
XErrorHandler xlib_handler = nullptr;
// BadWindow is swallowed and 0 returned. Every other error goes to the handler that was installed
// before, or yields 0 if there was none.
int on_x_error(Display* d, XErrorEvent* e) {
  if (e->error_code == BadWindow) return 0;
  return xlib_handler ? xlib_handler(d, e) : 0;
}

}  // namespace

XClient::XClient(const std::string& display) {
  display_ = XOpenDisplay(display.c_str());
  if (!display_) return;
  // Installed once per process. A second XClient would otherwise save on_x_error itself as the
  // previous handler, and any error other than BadWindow would then recurse without end.
  static const bool handled = [] {
    xlib_handler = XSetErrorHandler(on_x_error);
    return true;
  }();
  (void)handled;
  // This window is not mapped here. It only owns the selection and is named as the source in each
  // client message.
  source_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1,
                                1, 0, 0, 0);
  XSelectInput(display_, source_, PropertyChangeMask);
  // Flushes so the window exists on the server before another client is sent its id.
  XFlush(display_);
}

// Closing the connection also destroys the windows this client created, the covers and the source
// included.
XClient::~XClient() {
  if (display_) XCloseDisplay(display_);
}

unsigned long XClient::atom(const char* name) {
  return XInternAtom(display_, name, False);
}

// Scans the root's children every 20 ms and matches WM_NAME exactly, viewable windows only. At
// least one scan is made even with a zero timeout. Returns 0 once the deadline has passed.
XClient::Window XClient::find_window(const std::string& title,
                                     std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    for (Window w : root_children(display_)) {
      XWindowAttributes a;
      char* name = nullptr;
      if (XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable &&
          XFetchName(display_, w, &name) && name) {
        bool match = title == name;
        XFree(name);
        if (match) return w;
      }
    }
    if (Clock::now() > deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Creates a window with the same position and size as `below`. Override-redirect keeps the window
// manager out of it. Each XSync makes sure the raise and then the focus have reached the server
// before the caller checks above() or focus_toplevel().
XClient::Window XClient::cover(Window below) {
  XWindowAttributes a;
  XGetWindowAttributes(display_, below, &a);
  XSetWindowAttributes set{};
  set.override_redirect = True;
  set.background_pixel = 0x808080;
  Window w = XCreateWindow(display_, DefaultRootWindow(display_), a.x, a.y,
                           static_cast<unsigned>(a.width),
                           static_cast<unsigned>(a.height), 0, CopyFromParent,
                           InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel, &set);
  XMapRaised(display_, w);
  XSync(display_, False);
  XSetInputFocus(display_, w, RevertToParent, CurrentTime);
  XSync(display_, False);
  return w;
}

// True only when both windows are children of the root and `a` comes later in the list, that is,
// stacked above `b`. False if either one is missing.
bool XClient::above(Window a, Window b) {
  std::vector<Window> kids = root_children(display_);
  int ia = -1, ib = -1;
  for (size_t i = 0; i < kids.size(); ++i) {
    if (kids[i] == a) ia = static_cast<int>(i);
    if (kids[i] == b) ib = static_cast<int>(i);
  }
  return ia >= 0 && ib >= 0 && ia > ib;
}

// Walks up from the focus window until it reaches a window whose parent is the root. Returns 0 for
// no focus, for PointerRoot, for the root itself, or when XQueryTree fails on a window that has
// gone.
XClient::Window XClient::focus_toplevel() {
  Window w = 0;
  int revert = 0;
  XGetInputFocus(display_, &w, &revert);
  Window root = DefaultRootWindow(display_);
  while (w != 0 && w != PointerRoot && w != root) {
    Window r, parent, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display_, w, &r, &parent, &kids, &n)) return 0;
    if (kids) XFree(kids);
    if (parent == root) return w;
    w = parent;
  }
  return 0;
}

// Every message carries source_ in data.l[0], as XDND expects. NoEventMask sends the event to the
// client that created `to`.
void XClient::send(Window to, unsigned long type, long l1, long l2, long l3,
                   long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = display_;
  e.xclient.window = to;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(source_);
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(display_, to, False, NoEventMask, &e);
  XFlush(display_);
}

// Drains the queued events and returns on the first ClientMessage of `type`, copying its five
// longs into `data`. Selection requests are answered on the way; other events are dropped. Between
// passes it polls the connection for at most 50 ms.
bool XClient::await(unsigned long type, long* data,
                    std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == ClientMessage && e.xclient.message_type == type) {
        if (data) std::memcpy(data, e.xclient.data.l, sizeof e.xclient.data.l);
        return true;
      }
      if (e.type == SelectionRequest) {
        // The target asks for the dropped data (or for what we offer).
        XSelectionRequestEvent& r = e.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        reply.xselection.property = r.property;
        // The URI list goes out as 8-bit data from payload_. A TARGETS request is answered with
        // the two atoms offered, and any other target gets property None, which is a refusal.
        unsigned long uri_list = atom("text/uri-list");
        if (r.target == uri_list) {
          XChangeProperty(
              display_, r.requestor, r.property, uri_list, 8, PropModeReplace,
              reinterpret_cast<const unsigned char*>(payload_.data()),
              static_cast<int>(payload_.size()));
        } else if (r.target == atom("TARGETS")) {
          unsigned long targets[] = {atom("TARGETS"), uri_list};
          XChangeProperty(display_, r.requestor, r.property, XA_ATOM, 32,
                          PropModeReplace,
                          reinterpret_cast<const unsigned char*>(targets), 2);
        } else {
          reply.xselection.property = None;
        }
        XSendEvent(display_, r.requestor, False, NoEventMask, &reply);
        XFlush(display_);
      }
    }
    // Rounded down to whole milliseconds, so a remaining time under 1 ms counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50)));
  }
}

// Takes ownership of the selection before sending XdndEnter, so that the target's data requests
// come to source_. The position sent is the centre of the target: a window at 100,50 sized 800×600
// gives x=500, y=350, sent as (500 << 16) | 350.
bool XClient::drag_enter(Window target) {
  target_ = target;
  XSetSelectionOwner(display_, atom("XdndSelection"), source_, CurrentTime);
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* version = nullptr;
  if (XGetWindowProperty(display_, target, atom("XdndAware"), 0, 1, False,
                         XA_ATOM, &type, &format, &n, &after,
                         &version) != Success ||
      n == 0) {
    error_ = "the window does not take drops (no XdndAware)";
    if (version) XFree(version);
    return false;
  }
  XFree(version);
  send(target, atom("XdndEnter"), kXdndVersion << 24,
       static_cast<long>(atom("text/uri-list")), 0, 0);
  XWindowAttributes a;
  XGetWindowAttributes(display_, target, &a);
  long x = a.x + a.width / 2, y = a.y + a.height / 2;
  send(target, atom("XdndPosition"), 0, (x << 16) | y, CurrentTime,
       static_cast<long>(atom("XdndActionCopy")));
  long status[5] = {};
  if (!await(atom("XdndStatus"), status, std::chrono::milliseconds(10'000))) {
    error_ = "no XdndStatus";
    return false;
  }
  // Bit 0 of the second word in XdndStatus says whether the target will take the drop.
  if (!(status[1] & 1)) {
    error_ = "the window refused the drag";
    return false;
  }
  return true;
}

// Sent to target_, the window of the last drag_enter.
bool XClient::drag_leave() {
  send(target_, atom("XdndLeave"), 0, 0, 0, 0);
  return true;
}

// payload_ must be filled before XdndDrop, because the target requests the data afterwards and
// await answers from it. Each URI ends in CRLF, as text/uri-list requires.
bool XClient::drop(const std::vector<std::string>& uris) {
  payload_.clear();
  for (const std::string& u : uris) payload_ += u + "\r\n";
  send(target_, atom("XdndDrop"), 0, CurrentTime, 0, 0);
  long finished[5] = {};
  if (!await(atom("XdndFinished"), finished,
             std::chrono::milliseconds(10'000))) {
    error_ = "no XdndFinished";
    return false;
  }
  return true;
}

}  // namespace kv::testing

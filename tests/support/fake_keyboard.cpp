/*
 * Sends synthetic key events to the X server through XTEST and polls a UI queue for the events
 * that arrive. Each keyboard object owns one display connection, and key names are resolved
 * through keycode, which throws when the current mapping has no such key. Key events and grabs end
 * in XSync, so the server has processed them before the call returns.
 */
#include "support/fake_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace orvik::test {

struct FakeKeyboard::Impl {
  Display* dpy = nullptr;
};

FakeKeyboard::FakeKeyboard() : d_(new Impl) {
  d_->dpy = XOpenDisplay(nullptr);
  if (!d_->dpy) {
    // A constructor that throws never reaches the destructor, so Impl is freed here.
    delete d_;
    throw std::runtime_error("FakeKeyboard: no display");
  }
}

FakeKeyboard::~FakeKeyboard() {
  XCloseDisplay(d_->dpy);
  delete d_;
}

// Finds the key only and adds no modifier: on a usual layout "A" and "a" give the same key, so a
// capital needs Shift among tap's mods.
unsigned FakeKeyboard::keycode(const std::string& keysym) {
  const KeySym ks = XStringToKeysym(keysym.c_str());
  const KeyCode kc = ks == NoSymbol ? 0 : XKeysymToKeycode(d_->dpy, ks);
  if (!kc) throw std::runtime_error("FakeKeyboard: no key for " + keysym);
  return kc;
}

void FakeKeyboard::press(const std::string& keysym) {
  XTestFakeKeyEvent(d_->dpy, keycode(keysym), True, CurrentTime);
  XSync(d_->dpy, False);
}

void FakeKeyboard::release(const std::string& keysym) {
  XTestFakeKeyEvent(d_->dpy, keycode(keysym), False, CurrentTime);
  XSync(d_->dpy, False);
}

void FakeKeyboard::tap(const std::string& keysym, const std::vector<std::string>& mods) {
  for (const auto& m : mods) press(m);
  press(keysym);
  release(keysym);
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) release(*it);
}

void FakeKeyboard::hold(const std::string& keysym) {
  unsigned delay = 660, interval = 40;
  XkbGetAutoRepeatRate(d_->dpy, XkbUseCoreKbd, &delay, &interval);
  // Repeats start after 20 ms and come every 10 ms, so the 300 ms hold yields roughly 28. The rate
  // belongs to the server, not to this connection, hence the restore below.
  XkbSetAutoRepeatRate(d_->dpy, XkbUseCoreKbd, 20, 10);
  press(keysym);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  release(keysym);
  XkbSetAutoRepeatRate(d_->dpy, XkbUseCoreKbd, delay, interval);
  XSync(d_->dpy, False);
}

bool FakeKeyboard::lock_on(const std::string& keysym) {
  XkbStateRec state{};
  XkbGetState(d_->dpy, XkbUseCoreKbd, &state);
  const unsigned mask = keysym == "Caps_Lock" ? LockMask : XkbKeysymToModifiers(d_->dpy, XStringToKeysym(keysym.c_str()));
  // A zero mask means no modifier is bound to the key, which reads as off.
  return mask && (state.locked_mods & mask) == mask;
}

void FakeKeyboard::set_lock(const std::string& keysym, bool on) {
  // A tap toggles the lock, so it is sent only when the state differs, and the result is then
  // checked.
  if (lock_on(keysym) != on) tap(keysym);
  if (lock_on(keysym) != on) throw std::runtime_error("FakeKeyboard: cannot switch " + keysym);
}

void FakeKeyboard::grab(const std::string& keysym) {
  // Modifier mask 0 matches the bare key only: with Caps Lock or Num Lock on, this grab does not
  // fire.
  XGrabKey(d_->dpy, static_cast<int>(keycode(keysym)), 0, DefaultRootWindow(d_->dpy), False, GrabModeAsync,
           GrabModeAsync);
  XSync(d_->dpy, False);
}

void FakeKeyboard::ungrab(const std::string& keysym) {
  XUngrabKey(d_->dpy, static_cast<int>(keycode(keysym)), 0, DefaultRootWindow(d_->dpy));
  XSync(d_->dpy, False);
}

std::optional<Event> next_event(UiQueue& q, double timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (true) {
    if (auto ev = q.try_take()) return ev;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The timeout restarts for each event, so the whole wait can exceed timeout_s. The `until` kind is
// included as the last entry; if it is absent, the wait timed out.
std::vector<std::string> kinds_until(UiQueue& q, const std::string& until, double timeout_s) {
  std::vector<std::string> kinds;
  while (auto ev = next_event(q, timeout_s)) {
    kinds.push_back(ev->kind);
    if (ev->kind == until) break;
  }
  return kinds;
}

}  // namespace orvik::test

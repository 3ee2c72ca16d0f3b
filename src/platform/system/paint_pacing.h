#pragma once
// Window paints at most once per display frame.
//
// Messages are processed several times during one identification so that each hint shows
// at once; without pacing, every pass painted the window's changed parts again (about six
// paints per identification), though no screen shows them faster than it refreshes. A
// paint asked for within a frame of the last one is held and done when the frame is over,
// with everything changed meanwhile.

namespace platform {

// A display's refresh at 60 Hz.
constexpr int kWindowFrameMs = 16;

// Installed on the application by the first ProcessMessages (kWindowFrameMs); frameMs 0
// turns pacing off (every paint at once).
void PaceWindowPaints(int frameMs);
void EnsureWindowPaintPacing();

// Paints held now (for tests and benchmarks).
int HeldWindowPaints();

// While one lives, the window's paints wait for the last one's end, or for a frame since the
// first began: an identification shows its photo, name and hints in one paint at its end,
// so that paint is not held for the frame of one made a few milliseconds before it.
class WindowPaintsTogether {
public:
    WindowPaintsTogether();
    ~WindowPaintsTogether();
    WindowPaintsTogether(const WindowPaintsTogether&) = delete;
    WindowPaintsTogether& operator=(const WindowPaintsTogether&) = delete;
};

} // namespace platform

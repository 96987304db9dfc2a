#pragma once
// Keyboard layouts of the private X server: two layouts (us, ru) and which one is active.
namespace orvik::test {
// Sets the layouts "us,ru" on $DISPLAY (setxkbmap); false when that failed.
bool use_us_ru_layouts();
// Locks the keyboard group: 0 the Latin layout, 1 the Russian one.
void lock_group(int group);
}  // namespace orvik::test

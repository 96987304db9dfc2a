#pragma once
// Memory for whole-screen images: the enlarged capture and the images the recognition engine
// makes from it (a colour copy, grey and binary images, several tens of megabytes each, made
// anew for every page). Taken from the system a page at a time, every such image costs thousands
// of page faults, which on a virtual machine took about a quarter of a recognition. Here big
// images are mapped in 2 MB transparent huge pages where the system offers them (one fault each
// instead of 512). Freed ones are kept for the next page, and given back to the system half a
// minute after the last one was freed.
#include <cstddef>

namespace orvik {

// Like malloc and free; a buffer of less than a megabyte comes from malloc. image_free takes any
// pointer from malloc too, and null.
void* image_alloc(size_t bytes);
void image_free(void* p);

// From now on, Leptonica (the recognition engine's image library) takes its image data from
// image_alloc, and malloc keeps buffers of up to 32 MB in its heap for reuse. Images Leptonica made
// before are still freed correctly. Once per process; later calls do nothing.
void use_image_memory_in_leptonica();

}  // namespace orvik

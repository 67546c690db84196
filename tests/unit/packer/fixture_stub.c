/* A stand-in stub for the packer's tests: an entry point that does nothing,
   linked with the real stub's resource script, so the tests see the same
   resources and the same section layout (.rsrc, then .reloc). The pointer
   to itself needs a base relocation, so the linker writes a .reloc section. */
void *Self = &Self;
void Start(void) {}

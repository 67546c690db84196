/* The i686 stub's sections: one for the import tables, the read-only data
   and the code (named .idata and beginning with the import descriptors, so
   that the linker points the import directory at it; tighten_image.py makes
   it the read-only code section .text after the link: one section's padding
   less in the file); zero-filled data; resources, then base relocations last
   (sfxpack rebuilds the resources and moves only the relocations behind
   them).
   No import lookup tables (.idata$4, discarded): each descriptor's lookup
   table is 0, and the loader reads the names' addresses from the import
   address table itself before it overwrites them, as it does for programs
   of linkers that never wrote lookup tables (Windows' and Wine's loaders
   take the address table when the lookup table is 0). 4 bytes per import
   and per library less: 416 bytes of the i686 stub. Nothing binds the stub's imports ahead of
   time, which is what the second copy would be kept for. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .idata __image_base__ + __section_alignment__ :
  {
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
    . = ALIGN(4);
    *(.rdata)
    *(SORT(.rdata$*))
    . = ALIGN(4);
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
  }
  .data BLOCK(__section_alignment__) :
  {
    *(.data)
    *(SORT(.data$*))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(COMMON)
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    *(.debug$S) *(.debug$T) *(.debug$F) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*)
    *(.ctors) *(.dtors) *(.eh_frame*) *(.pdata*) *(.xdata*)
    *(.idata$4)
  }
}

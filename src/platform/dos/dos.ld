/* One .COM image: code, data and both stacks in the one 64 KB segment that
   DOS loads it into at offset 0x100, behind the PSP (memory map and data
   header: start.S). Linked as 32-bit ELF (the compiler's 16-bit mode uses
   i386 relocations), then copied out as the raw bytes from 0x100 to the end
   of the program's data. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* Sized from the deepest call chains (frame sizes from g++ -fstack-usage,
   the .su files beside the objects): about 250 bytes in the foreground and
   300 in a timer tick, the entry stub's 44 included. The foreground stack
   also carries the BIOS services the program calls and the BIOS keyboard
   interrupt, which runs on whatever stack it finds: the rest is margin. */
__stack_size = 2048;
__irq_stack_size = 1024;

SECTIONS
{
  . = 0x100;
  .text : {
    *(.startup)                 /* _start must be the first byte of the file */
    *(.text .text.*)
  }
  /* The built-in document block and song go last (.programdata), not here. */
  .rodata : { EXCLUDE_FILE(*document_block.cpp.o *built_in_song.cpp.o) *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  /* Static constructors would need a run-time loop: the program has none. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  ASSERT(SIZEOF(.init_array) == 0, ".COM image: a static constructor crept in; make the record constexpr")

  /* The program's data, last in the file, found through the data header
     (start.S): a packer replaces them. The code reads no symbol of them. */
  .programdata : {
    . = ALIGN(2);
    __data_start = .;
    __document_start = .;
    KEEP(*document_block.cpp.o(.rodata._ZN6viewer13documentBlockE))
    __document_end = .;
    . = ALIGN(2);
    __song_start = .;
    KEEP(*built_in_song.cpp.o(.rodata._ZN6player11builtInSongE))
    __song_end = .;
  }
  __file_end = .;
  __document_size = __document_end - __document_start;
  __song_size = __song_end - __song_start;

  /* The zeroed data and the stacks at the top of the segment, so that the
     program's data may grow up to them. 16 bytes spare: the size of .bss
     depends on where its alignment padding falls. */
  .bss (0xFFF0 - __stack_size - __irq_stack_size - ALIGN(SIZEOF(.bss), 16) - 16) & ~15 (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }
  __data_limit = __bss_start;
  .stack (NOLOAD) : {
    . = ALIGN(16);
    __stack_bottom = .;
    . += __stack_size;
    __stack_top = .;
    __irq_stack_bottom = .;
    . += __irq_stack_size;
    __irq_stack_top = .;
  }
  __image_end = .;
  __image_paragraphs = (__image_end + 15) / 16;
  ASSERT(__image_end <= 0xFFF0, ".COM image: code, data and stacks exceed one 64 KB segment")
  ASSERT(__file_end <= __data_limit, ".COM image: code and data reach into the zeroed data and stacks")

  /* The sizes of the built-in data: the data header gives them instead. */
  /DISCARD/ : { *(.eh_frame .eh_frame_hdr .comment .note .note.* .group)
                *document_block.cpp.o(.rodata .rodata.*) *built_in_song.cpp.o(.rodata .rodata.*) }
}

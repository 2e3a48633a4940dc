// Start-up code and the interrupt entry stub of a .COM program built with
// g++ -m16. Plain 16-bit code: DOS and the BIOS may be interrupted anywhere, so
// nothing here assumes more than real mode until the C++ code is called.
//
// The compiled C++ code (.code16gcc) needs, at every call:
//   CS = DS = ES = SS   the one segment of the .COM image (the compiler uses
//                       ES in string instructions and addresses the stack
//                       through DS-relative pointers)
//   ESP < 0x10000       32-bit stack addressing: the upper half must be clear
//   DF = 0
//   a 32-bit near call  (calll pushes a 32-bit return address; C++ returns
//                       with retl)
// and a 386 or later for its 0x66/0x67-prefixed instructions.
//
// Memory map of the image segment (addresses are offsets in it; the linker
// script dos.ld places the symbols):
//   0x0000-0x00FF  PSP
//   0x0100         _start: a jump over the data header       (the file)
//   0x0102         the data header (below)
//   0x0114         code, read-only data, data
//   __data_start   the program's data: document block, song   (last in the file)
//   __file_end     end of the file; free memory up to the data limit
//   __data_limit = __bss_start   zero-initialised data, cleared here (not in the file)
//   __stack_bottom .. __stack_top            foreground stack
//   __irq_stack_bottom .. __irq_stack_top    interrupt entry stack
//   __image_end    end of what the program uses, at most 0xFFF0
//
// The zeroed data and the stacks sit at the top of the segment, at addresses
// fixed by the link, and the program's data last in the file below them: a
// packer may replace the data with data of another size, up to the limit,
// by rewriting the header and the file from __data_start on. The code finds
// the data through the header only (program_data_dos.cpp).
//
// The data header at file offset 2 (address 0x102): its layout, version and
// magic are described once, in src/programdata/data_header.h, for this code,
// the program's reader and the packer alike.

#include "data_header.h"

        .code16
        .section .startup, "ax"
        .globl  _start
_start:
        // A .COM is entered with CS = DS = ES = SS = the PSP's segment.
        jmp     .Lpast_header

        .globl  drift_data_header
drift_data_header:
        .ascii  DRIFT_DATA_HEADER_MAGIC
        .word   DRIFT_DATA_HEADER_VERSION
        .word   __document_start
        .word   __document_size
        .word   __song_start
        .word   __song_size
        .word   __data_limit
        .word   0                      // document format: plain (the built-in document)
.Lpast_header:
        .if     .Lpast_header - drift_data_header - DRIFT_DATA_HEADER_SIZE
        .error  "the data header's fields differ from data_header.h"
        .endif
        cld

        // 386 or later? FLAGS bits 12-15 read as 1 on an 8086/8088 and as 0
        // on a 286 in real mode whatever is written; a 386 keeps what is
        // written. The flags DOS handed over (the interrupt flag set) come
        // back afterwards.
        pushf
        pushf
        pop     %ax
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      .Lno386
        mov     $0x7000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        test    $0x7000, %ax
        jz      .Lno386
        popf
        cld

        // Enough memory? PSP word 2 is the first paragraph beyond the block
        // DOS gave us; the image, its zeroed data and both stacks must fit.
        mov     %cs, %ax
        mov     0x0002, %bx
        sub     %ax, %bx
        cmp     $__image_paragraphs, %bx
        jb      .Lno_memory

        // The foreground stack. SS is already the image's segment; one move
        // sets all 32 bits of ESP.
        movl    $__stack_top, %esp

        // Zero-initialised data (the stacks lie above it and need no clearing).
        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        xor     %al, %al
        rep stosb

        // No register but ESP and the segments carries meaning into C++.
        calll   comMain
        // comMain ends the program through DOS; should it return, end here.
        mov     $0x4C00, %ax
        int     $0x21

.Lno386:
        popf
        mov     $.Lmsg_no386, %dx
        jmp     .Lfail
.Lno_memory:
        mov     $.Lmsg_no_memory, %dx
.Lfail:
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4C01, %ax
        int     $0x21

.Lmsg_no386:
        .ascii  "drift needs a 386 or later.\r\n$"
.Lmsg_no_memory:
        .ascii  "drift needs 64 KB of free memory.\r\n$"


// The entry of every hardware interrupt the program handles (the timer's).
// The interrupted code may be our own 32-bit-prefixed code, DOS or the BIOS,
// on any stack: the stub touches only the interrupt frame already pushed
// there, switches to a stack of its own inside the image, saves every register
// in full width, and gives everything back before iret. It does not nest: the
// processor enters with interrupts disabled and the handler never enables
// them, so one save slot for the interrupted stack is enough.
        .text
        .globl  drift_interrupt_entry
drift_interrupt_entry:
        movw    %ss, %cs:irq_saved_ss
        movl    %esp, %cs:irq_saved_esp
        pushw   %cs                    // two bytes on the interrupted stack, taken back at once
        popw    %ss                    // the next instruction runs before any interrupt
        movl    $__irq_stack_top, %esp
        pushal                         // EAX ECX EDX EBX ESP EBP ESI EDI, all 32 bits
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushfl                         // EFLAGS in full (DF among them)
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cld
        movl    drift_interrupt_handler, %eax
        calll   *%eax
        popfl
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        lssl    %cs:irq_saved_esp, %esp   // ESP and SS in one instruction
        iret

// Where the stub keeps the interrupted stack: the layout of lss's operand,
// a 32-bit offset and then the segment.
        .data
        .p2align 2
irq_saved_esp:
        .long   0
irq_saved_ss:
        .word   0

        .section .note.GNU-stack, "", @progbits

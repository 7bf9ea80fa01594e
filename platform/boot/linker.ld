/* Every image (kernel, outputtest, kernel-efi, outputtest-efi, the examples, the tests' and
   benchmarks' images, whose own entry benchEntry goes on at _start): loaded by a multiboot
   loader at 1 MiB, identity-mapped. */
ENTRY(_start)

SECTIONS
{
    . = 1M;
    __image_start = .;

    /* From here to __readonly_end every image maps read-only, once paging is on. */
    /* __text_start to __text_end: the code, which the crash report tells from data. */
    .text : ALIGN(4096)
    {
        __text_start = .;
        /* The multiboot header must lie in the first 8 KiB of the file. */
        KEEP(*(.multiboot))
        /* The halts' start (platform/crash/CrashReport.cc, cpu_halt and fatal_halt), which the
           fatal path tells by its place. */
        __halt_entry_start = .;
        *(.text.halt_entry)
        __halt_entry_end = .;
        *(.text .text.*)
        __text_end = .;
    }

    .rodata : ALIGN(4096)
    {
        *(.rodata .rodata.*)
    }

    /* Static constructors: those with a priority of their own first, lowest first (the gates of
       interrupts/), then the rest, as the compiler lays out the units' lists. */
    .init_array : ALIGN(4)
    {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    }

    /* Every stack with a guard page below it (platform/memory/stacks.h). */
    .stack_table : ALIGN(4)
    {
        __stack_table_start = .;
        KEEP(*(.stack_table))
        __stack_table_end = .;
    }

    . = ALIGN(4096);
    __readonly_end = .;

    .data : ALIGN(4096)
    {
        *(.data .data.*)
    }

    .bss : ALIGN(4096)
    {
        __bss_start = .;
        *(COMMON)
        *(.bss .bss.*)
        . = ALIGN(16);
        __bss_end = .;
    }

    /* An unmapped page between the bss and the lowest guard page, so that a flow that steps
       over that guard page does not land in the page tables or descriptor tables at the end of
       the bss. */
    . = ALIGN(4096);
    __stacks_gap = .;
    . += 4096;

    /* Guard pages and stacks, each stack right above its own guard page. Neither is cleared:
       a guard page is never written, and the start-up paints the stacks. The fatal path's
       stacks come last, the double-fault task's highest, so that no other stack's guard page
       sits directly above them. */
    .stacks (NOLOAD) : ALIGN(4096)
    {
        __stacks_start = .;
        KEEP(*(SORT_BY_NAME(.stacks.*)))
        /* The fatal path's stacks, together (platform/interrupts/fatalPath.h), from its first guard page. */
        __fatal_stacks_start = .;
        KEEP(*(SORT_BY_NAME(.reserved_stacks.fatalStack.*)))
        KEEP(*(SORT_BY_NAME(.reserved_stacks.doubleFaultStack.*)))
        __fatal_stacks_end = .;
        . = ALIGN(4096);
        __stacks_end = .;
    }

    __image_end = .;

    /* The table of the image's functions (platform/boot/SymbolTable.h), empty in the first of the
       build's two links: last of all, so that filling it moves nothing else. Read-only. */
    . = ALIGN(4096);
    __symbol_table_start = .;
    .symbol_table : { KEEP(*(.symbol_table)) }
    __symbol_table_end = .;

    /DISCARD/ :
    {
        *(.eh_frame*)
        *(.comment)
        *(.note*)
        *(.fini_array*)
        *(.dtors*)
    }
}

// The processor's protection features below the C++ of Paging, TaskStates and CrashReport:
// paging and write protection, the task register, the control registers, and filling memory
// by words. All cdecl; each changes no register besides eax, ecx and edx unless it says so.

    .text

// enable_paging(const unsigned int* directory): directory is the physical address of a page
// directory that maps this code where it runs. Loads CR3, then sets CR0.PG and CR0.WP (bit 16,
// so that ring 0 too faults on a write to a read-only page). 4 KiB pages only: no CR4.
    .globl enable_paging
    .type enable_paging, @function
enable_paging:
    movl 4(%esp), %eax
    movl %eax, %cr3
    movl %cr0, %eax
    orl $0x80010000, %eax
    movl %eax, %cr0
    // A jump after changing CR0.PG, as the 486 requires before the next instruction fetch.
    jmp 1f
1:
    ret
    .size enable_paging, . - enable_paging

// invalidate_page(unsigned int address): drops the cached translation of address's page.
    .globl invalidate_page
    .type invalidate_page, @function
invalidate_page:
    movl 4(%esp), %eax
    invlpg (%eax)
    ret
    .size invalidate_page, . - invalidate_page

// load_task_register(unsigned int selector): ltr; the descriptor must be an available task
// state, which the processor then marks busy.
    .globl load_task_register
    .type load_task_register, @function
load_task_register:
    movl 4(%esp), %eax
    ltr %ax
    ret
    .size load_task_register, . - load_task_register

// read_control_registers(unsigned int* values): values[0..2] = CR0, CR2, CR3.
    .globl read_control_registers
    .type read_control_registers, @function
read_control_registers:
    movl 4(%esp), %edx
    movl %cr0, %eax
    movl %eax, 0(%edx)
    movl %cr2, %eax
    movl %eax, 4(%edx)
    movl %cr3, %eax
    movl %eax, 8(%edx)
    ret
    .size read_control_registers, . - read_control_registers

// fill_words(unsigned int* start, unsigned int count, unsigned int value): count words from
// start on. Keeps edi, as cdecl requires.
    .globl fill_words
    .type fill_words, @function
fill_words:
    pushl %edi
    movl 8(%esp), %edi
    movl 12(%esp), %ecx
    movl 16(%esp), %eax
    cld
    rep stosl
    popl %edi
    ret
    .size fill_words, . - fill_words

// current_registers(unsigned int* values): values[0..8] = eax, ebx, ecx, edx, esi, edi, the
// caller's ebp, the caller's esp (as it is after this call returns), eflags.
    .globl current_registers
    .type current_registers, @function
current_registers:
    pushl %edx
    movl 8(%esp), %edx
    movl %eax, 0(%edx)
    movl %ebx, 4(%edx)
    movl %ecx, 8(%edx)
    popl %eax
    movl %eax, 12(%edx)
    movl %esi, 16(%edx)
    movl %edi, 20(%edx)
    movl %ebp, 24(%edx)
    leal 4(%esp), %eax
    movl %eax, 28(%edx)
    pushfl
    popl 32(%edx)
    ret
    .size current_registers, . - current_registers

    .section .note.GNU-stack, "", @progbits

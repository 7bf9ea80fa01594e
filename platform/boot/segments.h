#ifndef PLATFORM_SEGMENTS_H
#define PLATFORM_SEGMENTS_H

// The selectors of the global descriptor table that boot.S lays out, for the assembly units
// and the C++ ones alike: the one place that knows them.
//   0x00  null
//   0x08  flat 4 GiB code, ring 0
//   0x10  flat 4 GiB data, ring 0
//   0x18  task state of the normal flow (loaded into the task register)
//   0x20  task state of the double-fault task (the task gate of vector 8 in the normal table)
//   0x28  task state of the last-resort task (the task gate of vector 8 in the fatal table)
#define KERNEL_CODE 0x08
#define KERNEL_DATA 0x10
#define KERNEL_TASK 0x18
#define DOUBLE_FAULT_TASK 0x20
#define LAST_RESORT_TASK 0x28
#define GDT_ENTRIES 6

#endif

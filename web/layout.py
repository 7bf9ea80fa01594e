# The layout of a kernel image's scheduling state, for the page's live view of its activities:
# run by web/assemble as `gdb -batch -nx -x web/layout.py IMAGE`, it prints a JSON object with
# the addresses of the scheduler and of the table of stacks, the byte offsets of the fields the
# view reads, the values of Activity::State, and, for every class derived from Activity that
# has a vtable and a `name` text, where that name lies. Everything comes from the image's debug
# information and symbols, so the page follows the code as it is built.
#
# An image without an activity scheduler (outputtest) gives {"activities": false}.

import json
import subprocess

import gdb

# platform/memory/stacks.h: the word every stack holds where it was never used.
STACK_PAINT = 0xA55AA55A


def address(expression):
    return int(gdb.parse_and_eval("(unsigned long)&%s" % expression))


def fields(type_name):
    """{field name: byte offset} of a class, its base classes included, each also under
    "base:NAME" for the base class's own offset."""
    found = {}

    def walk(type_, offset):
        for field in type_.strip_typedefs().fields():
            if not hasattr(field, "bitpos"):
                continue  # a static member
            position = offset + field.bitpos // 8
            if field.is_base_class:
                found["base:" + field.type.strip_typedefs().name] = position
                walk(field.type, position)
            elif field.name:
                found.setdefault(field.name, position)

    walk(gdb.lookup_type(type_name), 0)
    return found


def is_text(type_):
    type_ = type_.strip_typedefs()
    return type_.code == gdb.TYPE_CODE_PTR and type_.target().strip_typedefs().name == "char"


def vtables(image):
    """(class name, start, end) of every vtable in the image, as nm lists them."""
    listing = subprocess.run(["nm", "-C", "-S", "--defined-only", image], check=True,
                             capture_output=True, text=True).stdout
    for line in listing.splitlines():
        parts = line.split(" ", 3)
        if len(parts) == 4 and parts[3].startswith("vtable for "):
            start, size = int(parts[0], 16), int(parts[1], 16)
            yield parts[3][len("vtable for "):], start, start + size


def activity_classes(image):
    """Per class derived from Activity: its vtable's range, where its Activity part lies and,
    if it has one, where its `name` text lies."""
    classes = []
    for name, start, end in vtables(image):
        try:
            offsets = fields(name)
        except gdb.error:
            continue
        if name != "Activity" and "base:Activity" not in offsets:
            continue
        entry = {"class": name, "vtable": [start, end], "activity": offsets.get("base:Activity", 0)}
        type_ = gdb.lookup_type(name).strip_typedefs()
        for field in type_.fields():
            if field.name == "name" and is_text(field.type):
                entry["name"] = field.bitpos // 8
        classes.append(entry)
    return classes


def layout(image):
    try:
        scheduler = address("scheduler")
    except gdb.error:
        return {"activities": False}
    scheduler_fields = fields("ActivityScheduler")
    activity_fields = fields("Activity")
    queue_fields = fields("Queue")
    wait_queue_fields = fields("WaitQueue")
    states = {field.name.split("::")[-1]: int(field.enumval)
              for field in gdb.lookup_type("Activity::State").fields()}
    return {
        "activities": True,
        "scheduler": scheduler,
        "stackTable": [address("__stack_table_start"), address("__stack_table_end")],
        "stackPaint": STACK_PAINT,
        "allActivities": address("Activity::all"),
        "offsets": {
            "active": scheduler_fields["active"],
            "readylist": scheduler_fields["readylist"],
            "queueHead": queue_fields["head"],
            "schedulable": activity_fields["base:Schedulable"],
            "next": activity_fields["next"] - activity_fields["base:Schedulable"],
            "quantum": activity_fields["sliceLength"],
            "sliceLeft": activity_fields["sliceLeft"],
            "state": activity_fields["state"],
            "context": activity_fields["context"],
            "joiners": activity_fields["joiners"] + wait_queue_fields["waiting"],
            "waitingIn": activity_fields["waitingIn"],
            "nextOfAll": activity_fields["nextOfAll"],
            "waitQueueName": wait_queue_fields["name"],
        },
        "states": states,
        "classes": activity_classes(image),
    }


image = gdb.current_progspace().filename
print(json.dumps(layout(image), indent=1, sort_keys=True))

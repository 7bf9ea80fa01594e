"""The boot CD as the tests read and copy it, whatever platforms its GRUB boots: only BIOS (as
tools/mkiso builds it now), or BIOS and EFI (as grub-mkrescue builds it where GRUB for EFI is
installed and no platform is named: an EFI boot image, a GPT, and HFS+ with an Apple partition
map beside ISO 9660).

A copy with another boot menu is the CD byte for byte with only the menu file's data changed in
place. Rewriting the CD with xorriso's `-boot_image any replay` instead fails on a hybrid CD
("libisofs: FAILURE : Program error: GPT partitions 1 and 2 overlap by 80 blocks", xorriso
1.5.4), and would lay out everything anew even where it works.
"""

import os
import re
import shutil
import subprocess

MENU = "/boot/grub/grub.cfg"
BLOCK = 2048
# One line of xorriso's -exec report_lba: extent number, first block, blocks, bytes, path.
DATA_EXTENT = re.compile(r"^File data lba:\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*'(.*)'$",
                         re.MULTILINE)


def xorriso(*arguments):
    """xorriso's result output (its notes go to standard error); stops at any failure."""
    return subprocess.run(["xorriso", "-abort_on", "FAILURE"] + list(arguments), check=True,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True).stdout


def extract(iso, files):
    """Copies files out of the CD: {path on the CD: path here}."""
    arguments = ["-osirrox", "on", "-indev", iso]
    for inside, outside in files.items():
        arguments += ["-extract", inside, outside]
    xorriso(*arguments)


def data_extent(iso, path):
    """(offset, length) in bytes of the file's data in the CD image, which must lie in one
    piece."""
    found = DATA_EXTENT.findall(xorriso("-indev", iso, "-find", path, "-exec", "report_lba", "--"))
    if len(found) != 1 or found[0][4] != path:
        raise AssertionError("%s on %s is not one piece of data: %r" % (path, iso, found))
    return int(found[0][1]) * BLOCK, int(found[0][3])


def copy_with_menu(iso, copy, change_menu):
    """Copies the CD to copy with its boot menu changed to change_menu(menu), everything else
    byte for byte as it is. The changed menu must not be longer than the menu (it is padded
    with spaces to the same length): the file keeps its size and place on the CD."""
    offset, length = data_extent(iso, MENU)
    with open(iso, "rb") as source:
        source.seek(offset)
        menu = source.read(length).decode()
    changed = change_menu(menu).encode()
    if len(changed) > length:
        raise AssertionError("the changed menu is %d bytes longer than the CD's"
                             % (len(changed) - length))
    shutil.copyfile(iso, copy)
    with open(copy, "r+b") as target:
        target.seek(offset)
        target.write(changed + b" " * (length - len(changed)))


def facts(iso):
    """What makes one CD the same as another, without its dates and random identifiers:
    {"files": the paths of its files, "boot": its boot catalogue's entries (platform, bootable,
    emulation, load segment, sectors loaded, image), "partitions": its system area's kind and
    partition tables (MBR: status, type, start; GPT and APM: names and types), "size": bytes}."""
    output = xorriso("-indev", iso, "-report_el_torito", "plain", "-report_system_area", "plain",
                     "-find", "/", "-type", "f")
    lines = output.splitlines()
    files = sorted(line[1:-1] for line in lines if line.startswith("'"))
    paths = {}
    boot = []
    partitions = []
    for line in lines:
        name, _, value = line.partition(":")
        name, fields = name.strip(), value.split()
        if name == "El Torito img path":
            paths[fields[0]] = fields[1]
        elif name == "El Torito boot img":
            boot.append(fields[:6])
        elif name == "System area summary":
            partitions.append(("system area", fields))
        elif name == "MBR partition":
            partitions.append((name, fields[:4]))
        elif name in ("GPT partition name", "GPT type GUID", "APM partition name",
                      "APM partition type"):
            partitions.append((name, fields))
    boot = [tuple(fields[1:]) + (paths.get(fields[0]),) for fields in boot]
    return {"files": files, "boot": boot, "partitions": partitions, "size": os.path.getsize(iso)}


def without_timeout(menu):
    """The boot menu that boots its default entry at once; everything else unchanged."""
    changed, count = re.subn(r"^set timeout=\d+$", "set timeout=0", menu, flags=re.MULTILINE)
    if count != 1:
        raise AssertionError("the boot menu has no single 'set timeout=':\n" + menu)
    return changed


def with_mode(mode):
    """A change of the boot menu that has GRUB hand the images for UEFI the graphics mode
    mode (as gfxpayload takes it: "1920x1080x32"); the menu's comments go, to make room."""
    def change(menu):
        changed, count = re.subn(r"^(\s*)set gfxpayload=\S*$", r"\g<1>set gfxpayload=" + mode,
                                 menu, flags=re.MULTILINE)
        if count != 1:
            raise AssertionError("the boot menu has no single 'set gfxpayload=':\n" + menu)
        return re.sub(r"^#.*\n", "", changed, flags=re.MULTILINE)
    return change


def default_to_outputtest(menu):
    """The boot menu with the outputtest entry as its default."""
    titles = re.findall(r'^menuentry "([^"]*)"', menu, re.MULTILINE)
    changed, count = re.subn(r"^set default=0$", "set default=%d" % titles.index("outputtest"),
                             menu, flags=re.MULTILINE)
    if count != 1:
        raise AssertionError("the boot menu has no single 'set default=0':\n" + menu)
    return changed

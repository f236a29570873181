# Sourced by both guests' start-ups, before udev: the kernel's modules where
# udev and modprobe look for them, and the test users.
mkdir -p "/lib/modules/$(uname -r)"
mount --bind "$zmodules" "/lib/modules/$(uname -r)"
# A desktop user in dialout, one outside it.
useradd --create-home --groups dialout --shell /bin/sh bench
useradd --create-home --shell /bin/sh outsider

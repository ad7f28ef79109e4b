# Sourced by scripts/board-init.sh in the mipsel guest (as
# /etc/board/prepare), before the shares mount: Debian's kernel has virtio,
# 9p and ext4 as modules, loaded here in the order /etc/board/modules gives
# (each after what it needs), then the JRE's disk is mounted read-only at
# /jre, where the guest's /lib and /usr/lib lead; its /usr/bin (util-linux's
# setpriv, prlimit and unshare) comes before BusyBox's applets.
while read -r module; do
    if ! insmod "/modules/$module.ko"; then
        echo "board: cannot load the module $module"
        end
    fi
done </etc/board/modules
mkdir -p /jre
if ! mount -t ext4 -o ro /dev/vda /jre; then
    echo "board: cannot mount the JRE's disk"
    end
fi
export PATH=/jre/usr/bin:$PATH

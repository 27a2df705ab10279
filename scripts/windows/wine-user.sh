# Sourced by wine-run and peer-launcher: who runs the Windows tests and their Linux peers.
# As root, an ordinary user (tessaril-wine, created on first use), since root ignores file modes
# and permission cases would pass for the wrong reason. Sets:
#   as_user   the command prefix that switches to that user (empty when not root)
#   base_env  the environment that user's programs start from
#   home      that user's home folder
user=tessaril-wine
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  if ! id "$user" >/dev/null 2>&1; then
    useradd --system --create-home --shell /usr/sbin/nologin "$user" 2>/dev/null || id "$user" >/dev/null
  fi
  home=$(getent passwd "$user" | cut -d: -f6)
  as_user=(setpriv --reuid="$user" --regid="$user" --init-groups --reset-env --)
  base_env=(HOME="$home" USER="$user" PATH=/usr/bin:/bin LANG=C.UTF-8)
else
  home=$HOME
  base_env=(HOME="$home" PATH="$PATH" LANG="${LANG:-C.UTF-8}")
fi

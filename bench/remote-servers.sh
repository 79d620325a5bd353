# The loopback servers of the remote benchmarks, sourced by their parts in
# bench/compare.d: a private home in "$work", rclone's WebDAV server on a
# free port (dav_port, dav_url) and, when the benchmark runs as root, a
# private sshd with its own keys (sftp_port; empty otherwise). The caller
# sets `work` and `pids` first; `remote_cleanup` stops what was started and
# removes "$work".

remote_cleanup() {
  for sock in "$work"/run/kestrove/c-*; do
    [ -S "$sock" ] && ssh -o ControlPath="$sock" -O exit kestrove-bench >/dev/null 2>&1 || true
  done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }

# A private home for the benchmark's own files (known hosts, control sockets).
mkdir -p "$work/home" "$work/run" "$work/dav" "$work/sftp"
chmod 700 "$work/run"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"

# WebDAV: rclone on a free port.
dav_port="$(free_port)"
rclone serve webdav --addr "127.0.0.1:$dav_port" --user bench --pass bench --config "$work/rclone.conf" \
  "$work/dav" >"$work/rclone.log" 2>&1 &
pids+=($!)
wait_port "$dav_port"
dav_url="http://127.0.0.1:$dav_port"

# SFTP: sshd with its own keys, when we may run it.
sftp_port=""
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
  cp "$work/client_key.pub" "$work/authorized_keys"
  sftp_port="$(free_port)"
  cat >"$work/sshd_config" <<CONF
Port $sftp_port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
StrictModes no
UsePAM no
PermitRootLogin prohibit-password
LogLevel ERROR
Subsystem sftp internal-sftp
CONF
  /usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
  pids+=($!)
  wait_port "$sftp_port"
  mkdir -p "$XDG_DATA_HOME/Kestrove"
  echo "[127.0.0.1]:$sftp_port $(cut -d' ' -f1,2 "$work/host_key.pub")" >"$XDG_DATA_HOME/Kestrove/known_hosts"
fi

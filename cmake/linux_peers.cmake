# The folder where the Linux servers of the Windows tests keep their state while CTest runs
# (scripts/windows/peer-launcher): under /tmp, which the Wine user can reach, and named after the
# Windows build folder, so the Linux tree (which starts them) and the Windows tree (whose tests
# use them) agree on it and two build trees never share one.
function(tessaril_linux_peers_dir windows_build out)
  get_filename_component(real "${windows_build}" REALPATH)
  string(SHA256 hash "${real}")
  string(SUBSTRING "${hash}" 0 12 hash)
  set(${out} "/tmp/tessaril-peers-${hash}" PARENT_SCOPE)
endfunction()

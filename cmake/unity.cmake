# Unity builds: the program's rooms (vboard_cli) and each test program compile
# several files at a time, one generated file including them. Those files spend
# most of their time in the same heavy headers (CLI11, JSON, httplib, yaml-cpp,
# GoogleTest) and their templates, which a batch reads and instantiates once.
# VBOARD_UNITY_BATCH is the number of files a batch holds: 0 puts each target's
# files in one batch, the least work in all, best on few cores (`make` passes 0
# up to four jobs); smaller batches compile in parallel on more cores; 1
# compiles file by file.
set(VBOARD_UNITY_BATCH 4 CACHE STRING "files per unity batch (0: one batch per target, 1: file by file)")

function(unity_batches target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VBOARD_UNITY_BATCH})
endfunction()

# Frame encode-and-send, keyframe control, capture worker and pacing.
zarn_add_library(zarn_session_media
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/frame_send.cpp
    ${CMAKE_CURRENT_LIST_DIR}/keyframe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pacing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture_worker_stats.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture_worker_loop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture_worker.cpp
  DEPS zarn_common zarn_encoder zarn_capture)

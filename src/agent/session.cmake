# zarn_agent_session: the unattended session orchestration (capture, ICE servers, peer
# connection, workers, input loop, signaling exchange, teardown).
zarn_add_library(zarn_agent_session
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ice_servers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture_backends.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture_job.cpp
    ${CMAKE_CURRENT_LIST_DIR}/live_session.cpp
  DEPS zarn_agent_control zarn_agent_core zarn_session_webrtc zarn_session_media zarn_capture zarn_input zarn_sysinfo
       zarn_common)

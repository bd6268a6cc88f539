# zarn_agent_control: HTTP and WebSocket clients, enrollment, the control-plane connection and
# its message loop, session requests and the console mode.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG)

zarn_add_library(zarn_agent_control
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/websocket_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/launch_enrollment.cpp
    ${CMAKE_CURRENT_LIST_DIR}/enrollment_protocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/enrollment_sources.cpp
    ${CMAKE_CURRENT_LIST_DIR}/enrollment.cpp
    ${CMAKE_CURRENT_LIST_DIR}/session_requests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/session_poll.cpp
    ${CMAKE_CURRENT_LIST_DIR}/connection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/agent_task.cpp
    ${CMAKE_CURRENT_LIST_DIR}/console_mode.cpp
  DEPS zarn_agent_core zarn_common
  SYSTEM_DEPS Boost::headers CURL::libcurl OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

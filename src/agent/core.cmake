# zarn_agent_core: command line, configuration and file locations, agent events, the reporter,
# the runtime snapshot and the runtime log.
find_package(CLI11 CONFIG REQUIRED)

zarn_add_library(zarn_agent_core
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/args.cpp
    ${CMAKE_CURRENT_LIST_DIR}/paths.cpp
    ${CMAKE_CURRENT_LIST_DIR}/config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/connection_status.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_event.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_event_channel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime_snapshot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime_log.cpp
    ${CMAKE_CURRENT_LIST_DIR}/agent_reporter.cpp
  DEPS zarn_common
  SYSTEM_DEPS CLI11::CLI11)

# zarn_agent_core: command line, configuration, agent events, the reporter and how events fold
# into the runtime snapshot, the runtime log, uninstall and the embedded window icon.
find_package(CLI11 CONFIG REQUIRED)
find_package(PNG REQUIRED)

# The window icon is compiled in from assets/ as a byte array.
set(ZARN_ICON_PNG ${PROJECT_SOURCE_DIR}/assets/host_agent_icon.png)
set(ZARN_ICON_CPP ${PROJECT_BINARY_DIR}/generated/host_agent_icon_png.cpp)
add_custom_command(
  OUTPUT ${ZARN_ICON_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${ZARN_ICON_PNG} -DOUTPUT=${ZARN_ICON_CPP} -DSYMBOL=host_agent_icon_png
          -P ${PROJECT_SOURCE_DIR}/assets/embed_file.cmake
  DEPENDS ${ZARN_ICON_PNG} ${PROJECT_SOURCE_DIR}/assets/embed_file.cmake
  COMMENT "Embedding the window icon"
  VERBATIM)

zarn_add_library(zarn_agent_core
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/args.cpp
    ${CMAKE_CURRENT_LIST_DIR}/config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_event.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_event_channel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/snapshot_events.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime_log.cpp
    ${CMAKE_CURRENT_LIST_DIR}/event_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/agent_reporter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uninstall.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_icon.cpp
    ${ZARN_ICON_CPP}
  DEPS zarn_common zarn_service
  SYSTEM_DEPS CLI11::CLI11 PNG::PNG)

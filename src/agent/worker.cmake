# zarn_agent_worker: the managed worker (in the service process or on its own), its sync with the
# service, and the service and managed-worker run modes.
zarn_add_library(zarn_agent_worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/worker_sync.cpp
    ${CMAKE_CURRENT_LIST_DIR}/managed_worker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service_mode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/worker_modes.cpp
  DEPS zarn_agent_control zarn_agent_core zarn_service zarn_common)

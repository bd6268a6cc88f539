#include "common/log.hpp"

int main() {
  zarn::log::init_from_env();
  return 0;
}

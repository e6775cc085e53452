#include "tests/updater/support/fake_bundle.h"

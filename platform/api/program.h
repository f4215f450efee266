// What every qx program shares beyond the DOS services: writing a name from the command line as
// the user gave it.
#pragma once

#include "platform/output/console_stream.h"

// What the frame tests share: the handler probe, and designated
// initialisers of page layouts.
#pragma once

#include "testkit/handler_probe.h"

// PageLayout's containers have no default member initialisers, so GCC would
// warn about each designated initialiser that leaves them out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

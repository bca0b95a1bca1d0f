// Common services of the converter: fixed paths, work directories, archive
// extraction and packing through the system tar, output archive
// identifiers, messages and problems, numeric value parsing and the legacy
// parameter-line splitter.
#pragma once

#include "backup.h"
#include "extraction.h"
#include "file_descriptor.h"
#include "interrupt.h"
#include "messages.h"
#include "numbers.h"
#include "output_archive.h"
#include "parameter_line.h"
#include "paths.h"
#include "problem.h"
#include "subprocess.h"
#include "work_tree.h"

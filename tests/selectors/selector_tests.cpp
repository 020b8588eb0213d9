#include "SelectorTesting.h"

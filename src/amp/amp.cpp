// The amplifier's translation unit; the signal chain lives here.
#include "amp/amp.h"

#include "userscommand.h"

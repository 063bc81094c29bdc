"""Reading games: a table of games into the sampler's contest lists, with the
players' names, who played at home, and every player's record."""

function x = test_numbers(n, seed, range)
% TEST_NUMBERS  n deterministic pseudo-random integers 0 to range-1 as a double column
% (minimal standard generator; exact in doubles, so the same on every host).
  x = zeros(n, 1);
  v = seed;
  for k = 1:n
    v = mod(16807 * v, 2147483647);
    x(k) = mod(floor(v / 64), range);
  end
end

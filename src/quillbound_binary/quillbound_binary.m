% QUILLBOUND_BINARY  The expected distortion of the optimal binary sender of M bits.
%
%   D = QUILLBOUND_BINARY(PRICES, M)
%
%   The least expected distortion with which any embedding that flips or keeps each
%   element (as QUILLSET does) can carry M bits at these prices: element i is flipped with
%   probability exp(-L * PRICES(i)) / (1 + exp(-L * PRICES(i))), L chosen so that the
%   binary entropies add up to M bits.
%
%   Arguments
%     PRICES  real double array of the prices of flipping each element (Inf forbids).
%     M       the payload in bits, finite and 0 or more.
%
%   Result
%     D  1 x 1 double.
%
%   Errors
%     Too few input parameters (2 expected)
%     The prices must be real double arrays.
%     The prices must not have more than 2147483647 elements.
%     The payload must be a real numeric scalar.
%     The prices must not be NaN.
%     The prices must not be -Inf.
%     The prices must not be negative.
%     The payload must be a finite number of at least 0.
%     The message is longer than the capacity of the cover (too many forbidden changes).
%     Not enough memory (N byte array could not be allocated).
%
%   Example
%     quillbound_binary(ones(1000, 1), 500)
%
%   See also QUILLBOUND_TERNARY, QUILLSET.

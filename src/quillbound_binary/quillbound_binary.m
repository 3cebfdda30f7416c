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
%     The number of message bits must be a finite number, at least 0.
%     and the core's errors for prices and payloads: see QUILLSET_TERNARY.
%
%   Example
%     quillbound_binary(ones(1000, 1), 500)
%
%   See also QUILLBOUND_TERNARY, QUILLSET.

% The README's Octave example: a text-sized message in a photograph with +-1 embedding at
% S-UNIWARD prices, read back, and compared with the optimal sender. Run from the
% repository root with the plug-ins on the path.
x = imread('tests/data/camera.png');                  % 512 x 512 uint8, a photograph
[plus, minus] = quillcosts('s-uniward', x);           % +1 forbidden at 255, -1 at 0
n = round(0.2 * numel(x));                            % 0.2 bits per pixel
message = uint8(mod(floor((1:n)' * pi * 1e4), 2));    % stands for encrypted bits
[y, distortion, layers] = quillset_ternary(x, message, plus, minus);   % h = 10, seed 0
back = quillget_ternary(y, layers);
changed = double(y) - double(x);
printf('%d bits in layers %d + %d: %d pixels changed, by at most %d\n', n, layers(1), ...
       layers(2), nnz(changed), max(abs(changed(:))));
printf('read back: %d; distortion %.1f = %.3f x the optimal sender''s\n', ...
       isequal(back, message), distortion, distortion / quillbound_ternary(plus, minus, n));
